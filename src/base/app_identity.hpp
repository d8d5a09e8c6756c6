#pragma once
// The application's version and identifier. Their one home is config/app.json: the build writes the definitions
// from it (cmake/app_identity.cpp.in).

namespace corvane {

extern const char kAppVersion[];
extern const char kAppIdentifier[];

}  // namespace corvane
