#pragma once

// The application context of TOLVO Code: identity, version, content security
// policy, embedded bootstrap page, updater settings, default window icon and
// the command permissions, built once at start-up.

#include <cstddef>
#include <string_view>

#include "platform/assets.h"
#include "platform/context.h"

namespace tolvo::context {

inline constexpr std::string_view PRODUCT_NAME = "TOLVO Code";
inline constexpr std::string_view APP_VERSION = "0.25.6";
inline constexpr std::string_view APP_IDENTIFIER = "com.tolvo.code";
inline constexpr std::string_view PACKAGE_DESCRIPTION =
    "Thin desktop shell for TOLVO Code Web Shell";
inline constexpr std::string_view PACKAGE_AUTHORS = "TOLVO Code developers";
inline constexpr std::string_view PACKAGE_NAME = "tolvo-code-desktop";
inline constexpr std::string_view FRONTEND_DIST = "../bootstrap";
// connect-src names the pseudo-host through which pages reach the command bridge.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src ipc: http://ipc.localhost; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The embedded files of the bootstrap page, with the hash of its script.
platform::EmbeddedAssets bootstrap_assets();

// Builds the context from the embedded files; ends the process through an
// exception only if a built-in constant does not parse.
platform::ApplicationContext generate_context(platform::EmbeddedAssets assets);

// The body of the context thread.
platform::ApplicationContext run_context_builder(platform::EmbeddedAssets assets);

}  // namespace tolvo::context
