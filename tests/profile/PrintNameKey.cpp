// Prints the key that this process's section indexes use, as 32 hex digits.
#include <cstdio>

#include "profile/ProfileReader.h"

int main()
{
    uint64_t anKey[2] = {0, 0};
    dip::ProcessNameHashKey(anKey);
    std::printf("%016llx%016llx\n", static_cast<unsigned long long>(anKey[0]),
                static_cast<unsigned long long>(anKey[1]));
    return 0;
}
