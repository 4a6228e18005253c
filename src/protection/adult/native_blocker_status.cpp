/*
 * Turns each availability state into the short title and the sentence that the status view shows.
 * Both accessors read the same table of texts, so a title and its detail cannot describe different
 * states.
 */
#include "protection/adult/native_blocker_status.h"

namespace morvane {

namespace {

struct AvailabilityTexts {
    std::string title, detail;
};

// The visitor has one overload for each alternative and no generic fallback, so a state added to
// the variant does not compile until it gets its texts here.
AvailabilityTexts textsOf(const NativeBlockerAvailability& availability) {
    struct Texts {
        // The detail is the message given when the state was made, unchanged, so an empty message
        // shows an empty detail.
        AvailabilityTexts operator()(const NativeBlockerAvailability::PermissionRequired& p) const {
            return {"Permission required", p.message};
        }
        AvailabilityTexts operator()(const NativeBlockerAvailability::Failed& f) const {
            return {"Native blocker unavailable", f.message};
        }
        AvailabilityTexts operator()(const NativeBlockerAvailability::Unknown&) const {
            return {"Checking status", "Morvane is checking the content filter's system service."};
        }
        AvailabilityTexts operator()(const NativeBlockerAvailability::Ready&) const {
            return {"Native blocker ready", "The morvane-filter system service is installed and can enforce domains across browsers."};
        }
        AvailabilityTexts operator()(const NativeBlockerAvailability::RequiresExtensionTarget&) const {
            return {"Content filter missing",
                    "Morvane is ready, but the morvane-filter system service is not installed: an administrator installs "
                    "it once with scripts/install-filter before filtering can run for real."};
        }
    };
    return std::visit(Texts{}, availability.value);
}

}  // namespace

std::string NativeBlockerAvailability::title() const { return textsOf(*this).title; }
std::string NativeBlockerAvailability::detail() const { return textsOf(*this).detail; }

}  // namespace morvane
