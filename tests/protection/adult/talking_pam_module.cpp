// A PAM module for the owner-check tests, loaded through pam_wrapper: it checks nothing (it is ignored) and
// talks the way a fingerprint reader's module does, with an information message, an error message and a
// visible prompt, in one conversation. It frees the answers, as a module must.

#include <security/pam_modules.h>

#include <cstdlib>
#include <cstring>

extern "C" {

PAM_EXTERN int pam_sm_authenticate(pam_handle_t* handle, int, int, const char**) {
    const void* item = nullptr;
    if (pam_get_item(handle, PAM_CONV, &item) != PAM_SUCCESS || !item) return PAM_IGNORE;
    const auto* conversation = static_cast<const pam_conv*>(item);
    const pam_message info{PAM_TEXT_INFO, "Place your finger on the fingerprint reader"};
    const pam_message error{PAM_ERROR_MSG, "Failed to match fingerprint"};
    const pam_message prompt{PAM_PROMPT_ECHO_ON, "Touch the security key, then press Enter"};
    const pam_message* messages[] = {&info, &error, &prompt};
    pam_response* responses = nullptr;
    if (conversation->conv(3, messages, &responses, conversation->appdata_ptr) == PAM_SUCCESS && responses) {
        for (int i = 0; i < 3; ++i) {
            if (!responses[i].resp) continue;
            ::explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
            std::free(responses[i].resp);
        }
        std::free(responses);
    }
    return PAM_IGNORE;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t*, int, int, const char**) { return PAM_IGNORE; }

}  // extern "C"
