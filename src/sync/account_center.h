#pragma once

#include "platform/logger.h"
#include "platform/signal.h"
#include "sync/account_sync.h"
#include "sync/apple_sign_in.h"
#include "sync/sync_server.h"
#include "sync/sync_transport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

class Preferences;
class QueuedSecretStore;
struct SecretResult;

// The owner of the account-server account on this machine: keeps the signed-in account in the secret
// store, runs the account line while an account is present, signs in with an identity token, adds a
// second sign-in, loads sign-ins and devices, signs this or another device out and deletes the account.
// Messages for the user go into `notice`; failures are never thrown. Main thread only.
class AccountCenter : public ObservableObject, public SyncTransport {
public:
    struct Config {
        std::string device;      // this machine's sync device id
        std::string platform = "linux";
        std::string deviceName;  // the machine's pretty host name, else its host name
        Preferences* defaults = nullptr;
        std::function<SyncDocument()> read;
        std::function<void(const SyncDocument&, bool firstMeeting)> receive;
        HttpClient* http = nullptr;           // HttpClient::shared() when none
        WebSocketClient* sockets = nullptr;   // WebSocketClient::shared() when none
        QueuedSecretStore* secrets = nullptr;  // QueuedSecretStore::shared() when none
        // Opens a page in the user's browser; Workspace::shared().openURL when none.
        std::function<bool(const std::string&)> openURL;
        // The OAuth client id of Google's sign-in ("VXGoogleClientID" when none is given here).
        std::optional<std::string> googleClient;
        // Sign in with Apple; none on Linux, where no system framework offers it.
        AppleSignInProvider* apple = nullptr;
    };

    static constexpr const char* joinedKey = "vx_account_joined";

    // Nothing when the account server is not configured ("VXSyncServer" missing or empty).
    static std::unique_ptr<AccountCenter> make(Config config);
    AccountCenter(SyncServer server, Config config);
    ~AccountCenter() override;

    Published<std::optional<SyncAccount>> account{this};
    Published<bool> isBusy{this, false};
    Published<std::optional<std::string>> notice{this};
    Published<std::optional<SyncServer::Details>> details{this};
    // The signed-in account is kept in the file readable by the user alone, no secret service having answered.
    Published<bool> accountInFile{this, false};
    // Why the signed-in account is not kept for the next launch (its save failed, or it waits for the sign-in
    // kept before it to be read, which it would otherwise replace unseen); nothing when it is kept.
    Published<std::optional<std::string>> keepProblem{this};

    AccountSync* line() const { return line_.get(); }
    std::optional<AccountSync::Status> status() const;
    std::string displayName() const;
    // The sign-ins in server order ("Google", "Apple") as a list for the user's locale; nothing before
    // the details are loaded or when they hold none.
    std::optional<std::string> signInNames() const;
    const SyncServer& server() const { return server_; }

    // SyncTransport: brings the account and the line up (again safe; once the kept account is read when a
    // read is under way), forwards changes and refreshes. The look timer's "minute" leaves the line alone:
    // its keep-alive and back-off are its own.
    void start() override;
    void changed(bool session, bool rules) override;
    void refresh(const std::string& reason) override;
    // The kept account is being read from the secret store.
    bool isReadingAccount() const { return readingAccount_; }
    // Before quitting: a sign-in that was never kept is signed out on the server (waiting at most `wait`
    // seconds for it), since no later launch will know its token.
    void willQuit(double wait = 5);

    // Google's sign-in is offered when a client id with the installed-app form is configured. Sign in with
    // Apple needs a system framework, offered only through a provider given in the configuration.
    bool offersGoogle() const { return googleScheme().has_value(); }
    bool offersApple() const { return config_.apple != nullptr; }
    bool canAddGoogle() const;
    bool canAddApple() const;
    std::optional<std::string> googleScheme() const;
    // A fresh attempt (replacing any earlier one): the authorization page and the redirect's scheme.
    std::optional<std::pair<std::string, std::string>> googleStart();
    // Opens the page of a fresh attempt in the browser.
    void continueWithGoogle();
    // Whether the address is a redirect of Google's sign-in here.
    bool isGoogleRedirect(const std::string& url) const;
    // The redirect came back: checks the state, exchanges the code and signs in (or adds Google).
    void googleFinish(const std::string& callbackURL);

    // Sign in with Apple: a fresh nonce for the request (its fingerprint goes to Apple, the raw one to the
    // server), the provider's sheet, and its outcome signed in, or added while signed in.
    void continueWithApple();
    AppleSignInProvider::Request prepare();
    void finish(const AppleSignInProvider::Outcome& outcome);

    // A sign-in with a provider's identity token: the first one, or an added one while signed in.
    void signIn(const std::string& provider, const std::string& token, const std::string& nonce,
                const std::optional<std::string>& code);
    void loadDetails(std::function<void()> done = {});
    void signOut(const std::string& device);
    // Signs this machine out at once; the server is told, now or at a later start.
    void signOut();
    void deleteAccount(std::function<void(bool)> done = {});

    // The pretty host name from systemd's machine-info, else the host name.
    static std::string machineName();

private:
    void firstSignIn(const std::string& provider, const std::string& token, const std::string& nonce,
                     const std::optional<std::string>& code);
    void add(const std::string& provider, const std::string& token, const std::string& nonce,
             const std::optional<std::string>& code);
    void readAccount();
    void keptRead(std::optional<SyncAccount> kept, const SecretResult& answer, std::uint64_t changes);
    void adoptKept(std::optional<SyncAccount> kept, const SecretResult& answer);
    void endSuperseded(const SecretResult& answer);
    void signOutSuperseded(const SyncAccount& old);
    void keep();
    void secretsReadable();
    void startLine();
    void finishLeaving();
    QueuedSecretStore& secrets() const;
    void forget(std::optional<std::string> message);
    template <class T>
    void change(Published<T>& field, T value) {
        if (!(field.get() == value)) field = std::move(value);
    }

    struct GoogleAttempt {
        std::string verifier, state, nonce, redirect;
    };

    SyncServer server_;
    Config config_;
    std::optional<GoogleAttempt> google_;
    std::optional<std::string> appleNonce_;
    std::unique_ptr<AccountSync> line_;
    Subscription lineStatus_;
    bool readingAccount_ = false;
    bool startAfterRead_ = false;
    bool started_ = false;
    // What the store keeps as the signed-in account is known: a read of it answered this run. Until then a
    // save would replace a sign-in nobody read, and a sign-out would remove one.
    bool keptKnown_ = false;
    std::optional<std::string> readFailure_;  // why the last read of it failed
    bool keptHere_ = false;     // `account` is the one the store keeps
    bool keepWaiting_ = false;  // `account` is saved once what the store keeps is known
    Subscription readable_;
    // Counts sign-ins and forgettings, so that a read answered after one of them does not undo it.
    std::uint64_t accountChanges_ = 0;
    Logger log_;
    Lifetime lifetime_;
};

}  // namespace morvane
