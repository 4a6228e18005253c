#pragma once

#include "platform/instance_lock.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace morvane {

// One running application per user. The first launch holds the instance lock (platform/instance_lock.h)
// for as long as it runs and listens on a local socket in the runtime folder; a later launch finds the
// lock taken by the application, hands its request (one short line) to the first over the socket and exits;
// a lock held by any other program is not obeyed (InstanceLock), and a stopped first instance is let go on
// before it is asked. The lock alone keeps a second copy out: an instance whose socket cannot be set up
// still runs, and a later launch then cannot reach it. The lock dies with its process, so a socket left by a
// crashed run is replaced by the next launch. Only processes of the same user are heard.
class SingleInstance {
public:
    enum class Outcome {
        primary,    // this process is the one instance; call listen()
        delivered,  // another instance runs and took the request
        noAnswer,   // another instance holds the lock but did not take the request
        failed,     // the lock could neither be taken nor found held: nothing would keep a second copy out
    };
    struct Claim {
        Outcome outcome = Outcome::failed;
        std::unique_ptr<SingleInstance> instance;  // when primary
        // Why the claim failed, why a primary has no socket (a later launch cannot bring it forward), or
        // why another instance could not be asked; empty when nothing went wrong.
        std::string problem;
    };

    // Claims the instance: the lock `lockFile`, then a socket in `socketFolder` (made private to the user
    // when missing; refused when it belongs to someone else). When another instance holds the lock, sends
    // it `request`, waiting at most `timeout` seconds for it to answer.
    static Claim claim(const std::filesystem::path& lockFile, const std::filesystem::path& socketFolder,
                       const std::string& request, double timeout = 3);
    // The socket of the instance that holds `lockFile`: one of its own in `socketFolder`, named after the
    // lock, so that Morvanes of other folders that share the runtime folder never take each other's.
    static std::filesystem::path socketFor(const std::filesystem::path& lockFile, const std::filesystem::path& socketFolder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Serves the socket on a thread of its own: every request line of a later launch is handed to
    // `handler` on the main run loop. Requests are at most 4096 bytes, without the line break. The same
    // thread makes sure of the lock every two seconds (InstanceLock::keepInPlace), with or without a socket.
    void listen(std::function<void(std::string)> handler);
    // Ends the serving thread; no request reaches the handler after this returns. The lock stays.
    void stopListening();

    const std::filesystem::path& socketPath() const { return socketPath_; }

private:
    SingleInstance(std::unique_ptr<InstanceLock> lock, int listenFd, std::filesystem::path socketPath);
    void serve();
    void answer(int connection);

    std::unique_ptr<InstanceLock> lock_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::filesystem::path socketPath_;
    // Released when listening stops, so that a request already handed to the main loop is dropped.
    std::shared_ptr<std::function<void(std::string)>> handler_;
    std::thread thread_;
};

}  // namespace morvane
