// AES block decryption: placeholder until the table-driven implementation lands.
#include "crypto/Aes.h"

int AesSetKey(const uint8_t*, uint32_t, int, AesContext*) { return 0; }
int AesDecryptBlock(const uint8_t*, uint8_t*, const AesContext*) { return 0; }
