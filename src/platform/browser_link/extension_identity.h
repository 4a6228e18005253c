#pragma once

// Who the browser extension is. Chromium derives an unpacked extension's id from the public key in its
// manifest, so the id stays the same wherever the folder lies and the host manifests can name it; the
// key's private half is not kept anywhere (the extension is never packed or published with it).
// Firefox takes the id the manifest declares. The build reads these lines to write the manifests.

namespace morvane::browser_link {

inline constexpr const char* chromiumExtensionKey = "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAr+aYM/zqEE3TtuDbQnhIk/l09gYLk3Bnai/SnX0nObH8UFpnUIfx+Se3/z1DeBy8rbL68so5/roBgLvoMiqUXm9i+vVW55ddaDxaMxynZ+HaqfK24dflY3qtynvPuycdLHKh+0A95HgtZYt+O5VgX9fPtt/RuQpzo0gPTSFHNUqFj5PUk+THilDczto/45gO2DUfsXV7k0niA6g1BlGoVDiILUJcgLznTsphARP31J9ayq6800+wAqvZaMThJqid8mBtJqhlziAeEx41QawR8CB3lxaOghTkf+6A1yVT7xT+jolFVF+8JdcNPA4kuSJIc4zMIb4WSJndmxSKZwn09QIDAQAB";
inline constexpr const char* chromiumExtensionID = "malpfengenhmbidikopfboljpdhnojmp";
inline constexpr const char* firefoxExtensionID = "browser-link@morvane.app";

// The origin Chromium names when it starts the host for the extension.
inline constexpr const char* chromiumExtensionOrigin = "chrome-extension://malpfengenhmbidikopfboljpdhnojmp/";

}  // namespace morvane::browser_link
