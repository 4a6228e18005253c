#pragma once
// What the X server shows, read through RandR on any XCB connection: header-only, so that the UI layer
// reads it on the toolkit's connection and the window list on its own (each links xcb-randr).

#include "platform/display_layout.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane::x11 {

struct RandrDisplays {
    std::vector<DisplayArea> crtcs;     // the lit CRTCs
    std::vector<DisplayArea> monitors;  // as the server and any client defined them
    ScreenRect root;
    // The displays: see displayLayout.
    std::vector<DisplayArea> layout() const { return displayLayout(monitors, crtcs, root); }
};

namespace randr_detail {
struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;
// A reply, its error (a driver without panning answers with one) dropped where it would otherwise reach
// the connection's events.
template <class T>
Reply<T> take(T* reply, xcb_generic_error_t* error) {
    std::free(error);
    return Reply<T>(reply);
}
}  // namespace randr_detail

// The root window's size, the lit CRTCs (each at its panning area where one is set, else at the size it
// scans out, which takes in any transform; named after its first output; primary when it drives the
// primary output) and the monitors; none when the root cannot be read. Without RandR both lists are empty.
inline std::optional<RandrDisplays> readRandrDisplays(xcb_connection_t* c, xcb_window_t root) {
    using namespace randr_detail;
    xcb_generic_error_t* e = nullptr;
    auto geometry = take(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), &e), e);
    if (!geometry) return std::nullopt;
    RandrDisplays out;
    out.root = ScreenRect{0, 0, double(geometry->width), double(geometry->height)};
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (!randr || !randr->present) return out;

    auto resourcesCookie = xcb_randr_get_screen_resources_current(c, root);
    auto primaryCookie = xcb_randr_get_output_primary(c, root);
    auto monitorsCookie = xcb_randr_get_monitors(c, root, 1);
    e = nullptr;
    auto resources = take(xcb_randr_get_screen_resources_current_reply(c, resourcesCookie, &e), e);
    e = nullptr;
    auto primary = take(xcb_randr_get_output_primary_reply(c, primaryCookie, &e), e);
    e = nullptr;
    auto monitors = take(xcb_randr_get_monitors_reply(c, monitorsCookie, &e), e);

    if (resources) {
        const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
        const int count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
        struct Pending {
            xcb_randr_crtc_t crtc;
            xcb_randr_get_crtc_info_cookie_t info;
            xcb_randr_get_panning_cookie_t panning;
        };
        std::vector<Pending> pending;
        for (int i = 0; i < count; ++i)
            pending.push_back({crtcs[i], xcb_randr_get_crtc_info(c, crtcs[i], resources->config_timestamp),
                               xcb_randr_get_panning(c, crtcs[i])});
        struct Lit {
            DisplayArea area;
            std::optional<xcb_randr_get_output_info_cookie_t> output;
        };
        std::vector<Lit> lit;
        for (auto& p : pending) {
            e = nullptr;
            auto info = take(xcb_randr_get_crtc_info_reply(c, p.info, &e), e);
            e = nullptr;
            auto panning = take(xcb_randr_get_panning_reply(c, p.panning, &e), e);
            if (!info || info->mode == XCB_NONE || info->width == 0 || info->height == 0) continue;
            Lit l;
            l.area.id = p.crtc;
            l.area.frame = ScreenRect{double(info->x), double(info->y), double(info->width), double(info->height)};
            if (panning && panning->width > 0 && panning->height > 0)
                l.area.frame = ScreenRect{double(panning->left), double(panning->top), double(panning->width),
                                          double(panning->height)};
            const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(info.get());
            const int n = xcb_randr_get_crtc_info_outputs_length(info.get());
            l.area.primary = primary && std::find(outputs, outputs + n, primary->output) != outputs + n;
            if (n > 0) l.output = xcb_randr_get_output_info(c, outputs[0], resources->config_timestamp);
            lit.push_back(std::move(l));
        }
        for (auto& l : lit) {
            if (l.output) {
                e = nullptr;
                if (auto output = take(xcb_randr_get_output_info_reply(c, *l.output, &e), e))
                    l.area.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                                       std::size_t(xcb_randr_get_output_info_name_length(output.get())));
            }
            out.crtcs.push_back(std::move(l.area));
        }
    }
    if (monitors) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t* m = it.data;
            if (m->width == 0 || m->height == 0) continue;
            out.monitors.push_back(DisplayArea{m->name, {}, ScreenRect{double(m->x), double(m->y), double(m->width), double(m->height)},
                                               m->primary != 0});
        }
    }
    return out;
}

}  // namespace morvane::x11
