// Makes every digest the wrappers offer available: MD4 lives in OpenSSL's
// "legacy" provider, which, once loaded, no longer brings in "default" by itself.
#pragma once

namespace zr {
namespace crypto {

// Loads the "legacy" and "default" providers on the first call; later calls only
// return the first call's outcome (true when both loaded).
bool loadProviders();

} // namespace crypto
} // namespace zr
