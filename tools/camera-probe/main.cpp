// camera-probe [camera-id [frames]]: prints every camera (id, name, sizes and rates), then starts the given
// camera (or the first; "-" for the first) at 5 frames a second and prints the time, size and mean grey of
// the frames it passes on, 20 or the number given.

#include "wellbeing/posture/capture/linux/v4l2_video_devices.h"
#include "wellbeing/posture/capture/posture_capture_session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numeric>

using namespace morvane;

namespace {

// The probe first lists the cameras, then hands the same devices object to a capture session. The
// session's start and frame callbacks share a frame count, a failure flag and a condition variable
// with main(), which waits until enough frames are printed, the start fails or the time runs out.
// The exit code is 0 only when the start did not fail and the full count arrived.
const char* failureName(PostureCamera::Failure failure) {
    switch (failure) {
        case PostureCamera::Failure::noCamera: return "no camera";
        case PostureCamera::Failure::configuration: return "configuration";
        case PostureCamera::Failure::unreadableFormat: return "unreadable picture format";
        case PostureCamera::Failure::tooSmall: return "pictures too small for a face";
    }
    return "configuration";
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<std::string> asked =
        argc > 1 && std::string(argv[1]) != "-" ? std::optional<std::string>(argv[1]) : std::nullopt;
    // atoi() gives 0 for text that is no number, so "abc" and "-3" both become 1.
    const int wanted = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    auto devices = std::make_shared<V4l2VideoDevices>();
    auto cameras = devices->list();
    std::printf("%zu camera(s)%s\n", cameras.size(), devices->accessDenied() ? ", access denied" : "");
    for (auto& camera : cameras) {
        std::printf("%s  \"%s\"\n", camera.id.c_str(), camera.name.c_str());
        // The handle lives only as long as this if statement, so it is let go before the session
        // starts a camera.
        if (auto device = devices->open(camera.id)) {
            for (auto& f : device->formats())
                std::printf("    %dx%d  %.1f to %.1f fps\n", f.width, f.height, f.minRate, f.maxRate);
        } else {
            std::printf("    cannot be opened\n");
        }
    }
    if (cameras.empty()) return 1;

    auto start = std::chrono::steady_clock::now();
    auto clock = [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    PostureCaptureSession session(devices, clock);
    std::mutex m;
    std::condition_variable cv;
    int frames = 0;
    session.readEvery(0.2);
    session.capture(5);
    session.read([&](const PostureImagePtr& image, double time) {
        // An empty picture divides by 1 instead of 0 and gives a mean of 0.
        double mean = std::accumulate(image->grey.begin(), image->grey.end(), 0.0) /
                      std::max<std::size_t>(image->grey.size(), 1);
        std::lock_guard lock(m);
        // Frames may still arrive between the last one wanted and stop(). Incomplete and
        // undecodable ones count towards the number too.
        if (frames >= wanted) return;
        if (image->incomplete)
            std::printf("frame %2d  %.3f s  %dx%d  incomplete\n", ++frames, time, image->width, image->height);
        else if (image->undecodable)
            std::printf("frame %2d  %.3f s  %dx%d  undecodable\n", ++frames, time, image->width, image->height);
        else
            std::printf("frame %2d  %.3f s  %dx%d  mean grey %.1f\n", ++frames, time, image->width, image->height, mean);
        cv.notify_all();
    });
    bool ok = true;
    session.start(asked, [&](PostureCamera::StartResult r) {
        if (auto* s = std::get_if<PostureCamera::Started>(&r)) {
            std::printf("started %s, aspect %.4f\n", s->cameraID.c_str(), s->aspect);
            return;
        }
        std::printf("failed: %s\n", failureName(std::get<PostureCamera::Failure>(r)));
        std::lock_guard lock(m);
        ok = false;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    // The 15 s cover the start and all the frames: at 5 a second, 20 frames take about 4 s and
    // some 75 are the most that fit.
    bool done = cv.wait_for(lock, std::chrono::seconds(15), [&] { return frames >= wanted || !ok; });
    // Unlocked first, so that a callback still waiting for the mutex can finish. The session must
    // be stopped and drained before main() returns, because the mutex, the condition variable and
    // the count its callbacks use are destroyed before it.
    lock.unlock();
    session.stop();
    session.drain();
    if (!done) std::printf("timed out after %d frame(s)\n", frames);
    return ok && frames >= wanted ? 0 : 1;
}
