#include "protection/adult/vesk_porn_configuration.h"

namespace morvane {

Json VeskPornConfiguration::toJson() const {
    return JsonWriter()
        .optional("activatedAt", activatedAt)
        .optional("unlockDate", unlockDate)("commitmentDays", commitmentDays)("customDomains", customDomains)
        .optional("lastObservedDate", lastObservedDate)
        .done();
}

std::optional<VeskPornConfiguration> VeskPornConfiguration::fromJson(const Json& j) {
    VeskPornConfiguration c;
    JsonReader r(j, DecodeRule::strict);
    r.optional("activatedAt", c.activatedAt).optional("unlockDate", c.unlockDate);
    r("commitmentDays", c.commitmentDays)("customDomains", c.customDomains);
    r.optional("lastObservedDate", c.lastObservedDate);
    if (!r.ok()) return std::nullopt;
    return c;
}

}  // namespace morvane
