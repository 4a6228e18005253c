#include "platform/pam/pam_password_check.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

namespace morvane::pam {

namespace {

struct Answers {
    const std::string* user;
    const std::string* password;
    const Messages* messages;
    bool passwordAsked = false;
};

// Answers PAM's questions: the password to hidden prompts, the user name to visible ones, nothing to
// messages. Messages, and prompts other than the first hidden one (the password's), are passed on to be
// shown. PAM frees the answers.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    auto* answers = static_cast<Answers*>(data);
    auto* out = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!out) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* text = nullptr;
        const int style = messages[i]->msg_style;
        const bool passwordPrompt = style == PAM_PROMPT_ECHO_OFF && !answers->passwordAsked;
        switch (style) {
            case PAM_PROMPT_ECHO_OFF:
                text = answers->password->c_str();
                answers->passwordAsked = true;
                break;
            case PAM_PROMPT_ECHO_ON: text = answers->user->c_str(); break;
            default: break;
        }
        // Only the four text styles carry a string: a binary prompt's data is no text to show.
        const bool written = style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON ||
                             style == PAM_ERROR_MSG || style == PAM_TEXT_INFO;
        const char* said = messages[i]->msg;
        if (written && !passwordPrompt && said && *said && *answers->messages) (*answers->messages)(said);
        if (text && !(out[i].resp = ::strdup(text))) {
            for (int j = 0; j < i; ++j) {
                if (out[j].resp) {
                    ::explicit_bzero(out[j].resp, std::strlen(out[j].resp));
                    std::free(out[j].resp);
                }
            }
            std::free(out);
            return PAM_BUF_ERR;
        }
    }
    *responses = out;
    return PAM_SUCCESS;
}

void noDelay(int, unsigned, void*) {}

}  // namespace

std::string serviceName(const std::filesystem::path& configFolder) {
    std::error_code ec;
    return std::filesystem::is_regular_file(configFolder / "morvane", ec) ? "morvane" : "login";
}

bool canStart(const std::string& service, const std::string& user) {
    // Nothing is asked on this conversation: it only has to exist.
    pam_conv conversation{[](int, const pam_message**, pam_response**, void*) { return PAM_CONV_ERR; }, nullptr};
    pam_handle_t* handle = nullptr;
    if (::pam_start(service.c_str(), user.empty() ? nullptr : user.c_str(), &conversation, &handle) != PAM_SUCCESS)
        return false;
    ::pam_end(handle, PAM_SUCCESS);
    return true;
}

bool checkPassword(const std::string& service, const std::string& user, const std::string& password,
                   bool delayFailures, const Messages& messages) {
    if (user.empty() || password.empty()) return false;
    Answers answers{&user, &password, &messages};
    pam_conv conversation{&converse, &answers};
    pam_handle_t* handle = nullptr;
    if (::pam_start(service.c_str(), user.c_str(), &conversation, &handle) != PAM_SUCCESS) return false;
    if (!delayFailures) ::pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&noDelay));
    // Not silent: what the modules say (a fingerprint reader asking for a finger) is shown while it checks.
    int result = ::pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    ::pam_end(handle, result);
    return result == PAM_SUCCESS;
}

}  // namespace morvane::pam
