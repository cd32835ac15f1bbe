// Placeholder until the decoder lands.
#include "crypto/DeviceInfoDecoder.h"

int DecryptDeviceInfoFile(const char*, const char*, const char*) { return kDecodeNoInput; }
