#pragma once
// Random tokens for the worker token, the per-launch instance id and the device id.

#include <string>

namespace corvane {

// Any thread. 32 bytes from the kernel's secure generator as unpadded URL-safe base64: always 43 characters.
std::string generate_token();

}  // namespace corvane
