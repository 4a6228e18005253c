#include "platform/pam/pam_password_check.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

namespace morvane::pam {

namespace {

struct Answers {
    const std::string* user;
    const std::string* password;
};

// Answers PAM's questions: the password to hidden prompts, the user name to visible ones, nothing to
// messages. PAM frees the answers.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    auto* answers = static_cast<const Answers*>(data);
    auto* out = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!out) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* text = nullptr;
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF: text = answers->password->c_str(); break;
            case PAM_PROMPT_ECHO_ON: text = answers->user->c_str(); break;
            default: break;
        }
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

bool checkPassword(const std::string& service, const std::string& user, const std::string& password,
                   bool delayFailures) {
    if (user.empty() || password.empty()) return false;
    Answers answers{&user, &password};
    pam_conv conversation{&converse, &answers};
    pam_handle_t* handle = nullptr;
    if (::pam_start(service.c_str(), user.c_str(), &conversation, &handle) != PAM_SUCCESS) return false;
    if (!delayFailures) ::pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&noDelay));
    int result = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    ::pam_end(handle, result);
    return result == PAM_SUCCESS;
}

}  // namespace morvane::pam
