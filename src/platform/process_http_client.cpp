/*
 * Carries HTTP requests out of process: a request is written as JSON, handed to a helper program
 * on its standard input, and the helper's standard output is turned back into a response. send()
 * files the completion under a fresh id on the main thread, and a detached worker runs the helper
 * and blocks until it ends. finish() then posts the outcome to the main run loop, where the
 * completion is looked up and called. Client and workers share one State object, which outlives
 * the client while a worker still holds it.
 */
#include "platform/process_http_client.h"

#include "platform/bytes.h"
#include "platform/json.h"
#include "platform/loadable_module.h"
#include "platform/process_runner.h"
#include "platform/run_loop.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace morvane {

namespace FetchExchange {

// The body goes in base64 because it may hold bytes that are not valid text in a JSON string.
std::string encodeRequest(const HttpRequest& request, const TlsSettings& tls) {
    Json j{{"url", request.url},
           {"method", request.method},
           {"headers", request.headers},
           {"body", base64Encode(bytesOf(request.body))},
           // JSON has no infinity: a timeout without end travels as null.
           {"timeout", std::isfinite(request.timeout) ? Json(request.timeout) : Json(nullptr)},
           {"maximumBodySize", request.maximumBodySize}};
    // Left out when empty; decodeRequest takes a missing key as no extra certificates.
    if (!tls.extraCertificatesPem.empty()) j["extraCertificatesPem"] = tls.extraCertificatesPem;
    return dumpJson(j);
}

// Every field but extraCertificatesPem must be present with the right type, and one mismatch
// rejects the whole request, so the helper does not act on half of one.
std::optional<Request> decodeRequest(std::string_view text) {
    auto j = parseJson(text);
    if (!j || !j->is_object()) return std::nullopt;
    Request r;
    auto url = j->find("url"), method = j->find("method"), headers = j->find("headers"), body = j->find("body"),
         timeout = j->find("timeout"), limit = j->find("maximumBodySize");
    if (url == j->end() || !url->is_string() || method == j->end() || !method->is_string()) return std::nullopt;
    if (headers == j->end() || !headers->is_object() || body == j->end() || !body->is_string()) return std::nullopt;
    if (timeout == j->end() || !(timeout->is_number() || timeout->is_null())) return std::nullopt;
    // Unsigned only: a limit of -1 or 1.5 is refused here rather than converted to some other
    // size.
    if (limit == j->end() || !limit->is_number_unsigned()) return std::nullopt;
    r.http.url = url->get<std::string>();
    r.http.method = method->get<std::string>();
    for (auto& [name, value] : headers->items()) {
        if (!value.is_string()) return std::nullopt;
        r.http.headers[name] = value.get<std::string>();
    }
    auto bytes = base64Decode(body->get<std::string>());
    if (!bytes) return std::nullopt;
    r.http.body = textOf(*bytes);
    // The counterpart of encodeRequest: null becomes infinity again.
    r.http.timeout = timeout->is_null() ? std::numeric_limits<double>::infinity() : timeout->get<double>();
    r.http.maximumBodySize = limit->get<std::size_t>();
    if (auto pem = j->find("extraCertificatesPem"); pem != j->end()) {
        if (!pem->is_string()) return std::nullopt;
        r.tls.extraCertificatesPem = pem->get<std::string>();
    }
    return r;
}

std::string encodeAnswer(const HttpResponse& response) {
    Json line{{"received", response.received},
              {"status", response.status},
              {"error", response.error},
              {"bodySize", response.body.size()}};
    return dumpJson(line) + "\n" + response.body;
}

// Splits at the first newline. JSON escapes newlines inside strings, so one in the error text does
// not end the line early, and later newlines belong to the body.
std::optional<HttpResponse> decodeAnswer(std::string_view output) {
    auto end = output.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    auto j = parseJson(output.substr(0, end));
    if (!j || !j->is_object()) return std::nullopt;
    auto received = j->find("received"), status = j->find("status"), error = j->find("error"),
         size = j->find("bodySize");
    if (received == j->end() || !received->is_boolean() || status == j->end() || !status->is_number_integer() ||
        error == j->end() || !error->is_string() || size == j->end() || !size->is_number_unsigned())
        return std::nullopt;
    std::string_view body = output.substr(end + 1);
    // Catches output cut short, by the helper or by the runner's output limit: a bodySize of 5
    // followed by 3 bytes is no answer.
    if (body.size() != size->get<std::size_t>()) return std::nullopt;
    HttpResponse r;
    r.received = received->get<bool>();
    r.status = status->get<int>();
    r.error = error->get<std::string>();
    r.body = std::string(body);
    return r;
}

}  // namespace FetchExchange

namespace {

// Bytes the helper's answer line may take beyond the body.
constexpr std::size_t fetchAnswerLineLimit = 64 * 1024;

// What a finished helper run means for the request. The reasons name the helper, never the request: its
// address and headers may carry secrets and the reason goes to the logs.
HttpResponse fetchResponseOf(const ProcessResult& run, const std::string& program) {
    HttpResponse r;
    if (!run.launched) {
        r.error = "cannot start the fetch helper " + program;
        return r;
    }
    // Must come before the signal check: the runner reports a timed-out helper with SIGKILL as its
    // signal too, and the reason would then name the signal instead of the timeout.
    if (run.timedOut) {
        r.error = "timed out (the fetch helper did not answer in time)";
        return r;
    }
    if (run.signal != 0) {
        r.error = "the fetch helper ended with signal " + std::to_string(run.signal);
        return r;
    }
    auto answer = FetchExchange::decodeAnswer(run.output);
    // A non-zero exit fails the request even when the output reads as a whole answer, and its
    // status is the reason given.
    if (run.exitStatus != 0 || !answer) {
        r.error = run.exitStatus != 0 ? "the fetch helper failed with status " + std::to_string(run.exitStatus)
                                      : "the fetch helper's answer is unreadable";
        return r;
    }
    return *answer;
}

}  // namespace

// Outlives the client through the shared pointers of workers and posted tasks. The mutex guards
// `open`, not `waiting`, which stays on the main thread.
struct ProcessHttpClient::State {
    std::mutex mutex;
    bool open = true;  // false once the client is gone: its workers then post nothing
    // The completions of the requests in flight, by request (main thread only).
    std::map<std::uint64_t, std::function<void(HttpResponse)>> waiting;
};

ProcessHttpClient::ProcessHttpClient(std::filesystem::path program, TlsSettings tls)
    : program_(std::move(program)), tls_(std::move(tls)), state_(std::make_shared<State>()) {}

ProcessHttpClient::~ProcessHttpClient() {
    {
        // finish() holds the same lock while it checks and posts, so once this block is left no
        // worker posts again. Tasks posted earlier find `waiting` empty and do nothing.
        std::scoped_lock lock(state_->mutex);
        state_->open = false;
    }
    // The completions are the callers' and are destroyed here, on the main thread, never on a worker.
    state_->waiting.clear();
}

std::filesystem::path ProcessHttpClient::defaultProgram() { return LoadableModule::besideExecutable("morvane-fetch"); }

void ProcessHttpClient::useAsBackEnd() {
    HttpClient::useBackEnd([] { return std::make_unique<ProcessHttpClient>(); });
}

void ProcessHttpClient::send(const HttpRequest& request, std::function<void(HttpResponse)> completion) {
    auto id = nextRequest_++;
    state_->waiting.emplace(id, std::move(completion));
    RunLoop::main();  // made here, on the main thread, if it does not exist yet: the worker only posts to it

    ProcessRequest run;
    run.program = program_.string();
    run.input = FetchExchange::encodeRequest(request, tls_);
    // The runner needs a finite deadline: a timeout of 30 gives 35 seconds with startMargin, 0
    // gives 5.001, and an endless one a day and 5 seconds.
    double seconds = std::isfinite(request.timeout) ? std::clamp(request.timeout, 0.001, 86400.0) : 86400.0;
    run.deadline = seconds + startMargin;
    // Room for the body and the answer line, held at the largest size where the sum would wrap
    // round to a small limit. A 1048576-byte body limit gives 1114112.
    run.outputLimit = request.maximumBodySize > std::numeric_limits<std::size_t>::max() - fetchAnswerLineLimit
                          ? std::numeric_limits<std::size_t>::max()
                          : request.maximumBodySize + fetchAnswerLineLimit;

    // The worker owns everything it touches: the client may be gone by the time the helper answers.
    try {
        std::thread([state = state_, id, run = std::move(run)] {
            SystemProcessRunner runner;
            finish(state, id, fetchResponseOf(runner.run(run), run.program));
        }).detach();
    } catch (const std::system_error&) {
        // The completion is still in `waiting`, so this failure takes the same way through the run
        // loop as an answer from a worker.
        HttpResponse r;
        r.error = "cannot start a thread for the fetch helper";
        finish(state_, id, std::move(r));
    }
}

void ProcessHttpClient::finish(const std::shared_ptr<State>& state, std::uint64_t id, HttpResponse response) {
    std::scoped_lock lock(state->mutex);
    if (!state->open) return;
    RunLoop::main().post([state, id, response = std::move(response)]() mutable {
        auto found = state->waiting.find(id);
        if (found == state->waiting.end()) return;
        // Taken out of the map before it is called, since the completion may itself send another
        // request or destroy the client, and both change `waiting`.
        auto done = std::move(found->second);
        state->waiting.erase(found);
        done(std::move(response));
    });
}

}  // namespace morvane
