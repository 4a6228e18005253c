/*
 * Keeps the table of services in one place and answers lookups by id from it. Callers get either
 * the shared table itself or copies of the entries they asked for, and ids and values are compared
 * through the folder's text helpers instead of plain string equality.
 */
#include "syncdoc/focus_service.h"

#include "syncdoc/syncdoc_support.h"

namespace morvane {

FocusService::FocusService(std::string id_, std::string name_, std::vector<std::string> domains_,
                           std::vector<std::string> iPhoneApps_, std::vector<std::string> macApps_)
    : id(std::move(id_)),
      name(std::move(name_)),
      domains(std::move(domains_)),
      iPhoneApps(std::move(iPhoneApps_)),
      macApps(std::move(macApps_)) {}

const std::vector<FocusService>& FocusService::all() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold on to it.
    static const std::vector<FocusService> catalogue{
        {"instagram", "Instagram", {"instagram.com"}, {"com.burbn.instagram"}, {}},
        {"youtube", "YouTube", {"youtube.com"}, {"com.google.ios.youtube"}, {}},
        {"x", "X", {"x.com"}, {"com.atebits.Tweetie2"}, {}},
        {"tiktok", "TikTok", {"tiktok.com"}, {"com.zhiliaoapp.musically"}, {}},
        {"whatsapp", "WhatsApp", {"whatsapp.com"}, {"net.whatsapp.WhatsApp"}, {"net.whatsapp.WhatsApp"}},
        {"discord", "Discord", {"discord.com", "discord.gg"}, {"com.hammerandchisel.discord"}, {"com.hnc.Discord"}},
    };
    return catalogue;
}

std::vector<FocusService> FocusService::named(const std::vector<std::string>& ids) {
    std::vector<FocusService> out;
    const auto& catalogue = all();
    // The outer loop runs over the request, so its order decides the result: x, youtube gives X
    // first although the table lists YouTube earlier.
    for (const auto& wanted : ids) {
        for (const auto& service : catalogue) {
            if (syncdoc::sameText(service.id, wanted)) {
                out.push_back(service);
                break;
            }
        }
    }
    return out;
}

bool FocusService::operator==(const FocusService& o) const {
    return syncdoc::sameText(id, o.id) && syncdoc::sameText(name, o.name) && syncdoc::sameTexts(domains, o.domains) &&
           syncdoc::sameTexts(iPhoneApps, o.iPhoneApps) && syncdoc::sameTexts(macApps, o.macApps);
}

}  // namespace morvane
