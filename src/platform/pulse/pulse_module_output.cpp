/*
 * Forwards the audio output's calls to one created by a loadable module, which the first start()
 * loads; the volume and source given earlier are handed over then.
 */
#include "platform/pulse/pulse_module_output.h"

#include "platform/loadable_module.h"
#include "platform/logger.h"
#include "platform/run_loop.h"

namespace morvane {

namespace {

// The function is moved out during the call, so the caller's object need not outlive it.
void pulseModulePostToMain(std::function<void()>* fn) { RunLoop::main().post(std::move(*fn)); }

}  // namespace

void PulseModuleOutput::useAsBackEnd() {
    AudioOutput::useBackEnd([] { return std::make_unique<PulseModuleOutput>(); });
}

PulseModuleOutput::PulseModuleOutput(std::filesystem::path module) : module_(std::move(module)) {}

std::filesystem::path PulseModuleOutput::defaultModule() {
    return LoadableModule::besideExecutable("morvane-pulse-output.so");
}

void PulseModuleOutput::setVolume(float gain) {
    gain_ = gain;
    if (output_) output_->setVolume(gain);
}

void PulseModuleOutput::attach(std::unique_ptr<AudioSource> source) {
    if (output_) output_->attach(std::move(source));
    else source_ = std::move(source);
}

void PulseModuleOutput::detach() {
    if (output_) output_->detach();
    source_.reset();
}

bool PulseModuleOutput::start() {
    if (!output_ && !tried_) {
        // Set before the attempt, so a failed load is neither repeated nor logged again by later
        // starts.
        tried_ = true;
        std::string error;
        if (auto entry = reinterpret_cast<Entry>(LoadableModule::entry(module_, entryName, error))) {
            output_.reset(entry(&pulseModulePostToMain));
            // Connected before the output first starts, so its interruptions are passed on as this
            // object's own.
            output_->onInterruption([this] { interrupted(); });
            output_->setVolume(gain_);
            if (source_) output_->attach(std::move(source_));
        } else {
            Logger("com.morvane.app", "Sound").error("the sound output cannot be loaded: " + error);
        }
    }
    // Reached on every call, so a server that was missing can be tried again once the module is
    // loaded.
    return output_ && output_->start();
}

void PulseModuleOutput::stop() {
    if (output_) output_->stop();
}

}  // namespace morvane
