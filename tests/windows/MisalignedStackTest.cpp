// Decryption and a whole refresh called on a stack aligned less than the vector code would like:
// to 4 bytes only, as hosts built by Microsoft's compiler call the 32-bit DLL; to 16 but not 32
// bytes, all the x64 ABI promises, under the 256-bit code of the 64-bit DLL.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "DeviceInfoParser.h"
#include "crypto/Aes.h"
#include "crypto/AesHardware.h"
#include "support/TestSupport.h"

#if defined(__i386__) || defined(__x86_64__)

#if defined(__i386__)

// Calls pfnBody(pArg) with the stack pointer nPad bytes below a 16-byte boundary before the
// argument is pushed, so the callee starts with whatever alignment nPad makes; GCC's own code
// keeps the stack 16-byte aligned at every call.
extern "C" int CallWithStackPad(int (*pfnBody)(void*), void* pArg, unsigned nPad);
asm(R"(
    .text
    .globl _CallWithStackPad
_CallWithStackPad:
    pushl %ebp
    movl %esp, %ebp
    movl 8(%ebp), %eax
    movl 12(%ebp), %ecx
    andl $-16, %esp
    subl 16(%ebp), %esp
    pushl %ecx
    call *%eax
    movl %ebp, %esp
    popl %ebp
    ret
)");

namespace {

// The stack pointer at the call instruction lies nMisalign bytes past a 16-byte boundary.
int CallMisaligned(int (*pfnBody)(void*), void* pArg, unsigned nMisalign)
{
    return CallWithStackPad(pfnBody, pArg, (12u - nMisalign) & 15u);
}

const unsigned kMisalignments[] = {4, 8, 12, 0};
const char kAlignmentUnit[] = " past 16";

}  // namespace

#else

// Calls pfnBody(pArg) with the stack pointer at the call instruction nPad bytes below a 32-byte
// boundary (the x64 ABI asks for 16 there), with the callee's 32 bytes of home space above it.
extern "C" int CallWithStackPad(int (*pfnBody)(void*), void* pArg, unsigned long long nPad);
asm(R"(
    .text
    .globl CallWithStackPad
    .def CallWithStackPad; .scl 2; .type 32; .endef
    .seh_proc CallWithStackPad
CallWithStackPad:
    pushq %rbp
    .seh_pushreg %rbp
    movq %rsp, %rbp
    .seh_setframe %rbp, 0
    .seh_endprologue
    andq $-32, %rsp
    subq %r8, %rsp
    subq $32, %rsp
    movq %rcx, %rax
    movq %rdx, %rcx
    call *%rax
    movq %rbp, %rsp
    popq %rbp
    ret
    .seh_endproc
)");

namespace {

// The stack pointer at the call instruction lies nMisalign bytes past a 32-byte boundary.
int CallMisaligned(int (*pfnBody)(void*), void* pArg, unsigned nMisalign)
{
    return CallWithStackPad(pfnBody, pArg, (32u - nMisalign) & 31u);
}

const unsigned kMisalignments[] = {16, 0};
const char kAlignmentUnit[] = " past 32";

}  // namespace

#endif

using namespace dip;  // the library's internals

namespace {

constexpr size_t kBlocks = 19;  // two groups of interleaved blocks and a rest

struct CDecryptWork
{
    AesContext context;
    uint8_t aCipher[16 * kBlocks];
    uint8_t aOne[16];
    uint8_t aRun[16 * kBlocks];
};

// No test macros here: the body only calls and answers what it got.
extern "C" int DecryptBody(void* pArg)
{
    CDecryptWork* p = static_cast<CDecryptWork*>(pArg);
    return AesDecryptBlock(p->aCipher, p->aOne, &p->context) +
           AesDecryptBlocks(p->aCipher, p->aRun, kBlocks, &p->context);
}

extern "C" int RefreshBody(void* pArg)
{
    return UpdateDeviceInfo(static_cast<CDeviceInfoParser*>(pArg)) ? 1 : 0;
}

TEST(MisalignedStack, DecryptsOnTheAesInstructions)
{
    if (!AesUsesHardware())
        GTEST_SKIP() << "no AES instructions: the portable code needs no vector alignment";
    CDecryptWork work{};
    const uint8_t aKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    for (size_t i = 0; i < sizeof work.aCipher; ++i)
        work.aCipher[i] = static_cast<uint8_t>(i * 7 + 3);
    for (uint32_t nKeyLength : {16u, 32u}) {
        ASSERT_EQ(1, AesSetKey(aKey, nKeyLength, kAesDecrypt, &work.context));
        uint8_t aExpected[16 * kBlocks];
        AesForcePortable(true);
        ASSERT_EQ(1, AesDecryptBlocks(work.aCipher, aExpected, kBlocks, &work.context));
        AesForcePortable(false);
        for (unsigned nMisalign : kMisalignments) {
            SCOPED_TRACE("key length " + std::to_string(nKeyLength) + ", stack pointer " +
                         std::to_string(nMisalign) + kAlignmentUnit);
            std::memset(work.aOne, 0, sizeof work.aOne);
            std::memset(work.aRun, 0, sizeof work.aRun);
            ASSERT_EQ(2, CallMisaligned(DecryptBody, &work, nMisalign));
            EXPECT_EQ(0, std::memcmp(work.aOne, aExpected, sizeof work.aOne));
            EXPECT_EQ(0, std::memcmp(work.aRun, aExpected, sizeof work.aRun));
        }
    }
}

// The decoder's 64-byte aligned chunk buffers realign the stack on the way to AES today; this
// keeps the whole path from a host's call safe should that change.
TEST(MisalignedStack, RefreshesFromAFileOfManyChunks)
{
    if (!AesUsesHardware())
        GTEST_SKIP() << "no AES instructions: the portable code needs no vector alignment";
    testsupport::ScopedWorkDir dir;
    std::string strIni;  // about 9 KB: three chunks
    for (int nDevice = 0; nDevice < 40; ++nDevice)
        strIni += "[VID_" + std::to_string(1000 + nDevice) + "&PID_0001]\r\nWidth=" +
                  std::to_string(nDevice) + "\r\nCaptureFilterName=" + std::string(180, 'c') +
                  "\r\n";
    testsupport::WriteFile("DeviceInfo", testsupport::MakeDeviceInfo(strIni));
    CDeviceInfoParser* pParser = CreateInstance();
    ASSERT_NE(nullptr, pParser);
    ASSERT_TRUE(UpdateDeviceInfo(pParser)) << "the file does not load even on an aligned stack";
    for (unsigned nMisalign : kMisalignments) {
        SCOPED_TRACE("stack pointer " + std::to_string(nMisalign) + kAlignmentUnit);
        ASSERT_EQ(1, CallMisaligned(RefreshBody, pParser, nMisalign));
        char szPath[] = "\\\\?\\usb#vid_1039&pid_0001#0#{guid}";
        char szKey[] = "Width";
        char szOut[16] = {};
        EXPECT_TRUE(GetDeviceInfo(pParser, szPath, szKey, szOut, sizeof szOut));
        EXPECT_STREQ("39", szOut);
    }
    DisposeInstance(pParser);
}

// The DLL itself, as a host loads it, refreshing and answering from such a stack.
struct CDllCalls
{
    CDeviceInfoParser* (*pfnCreate)();
    void (*pfnDispose)(CDeviceInfoParser*);
    bool (*pfnUpdate)(CDeviceInfoParser*);
    bool (*pfnGetDeviceInfo)(CDeviceInfoParser*, char*, char*, char*, int);
    CDeviceInfoParser* pParser;
    char szOut[16];
};

extern "C" int DllRefreshBody(void* pArg)
{
    CDllCalls* p = static_cast<CDllCalls*>(pArg);
    char szPath[] = "\\\\?\\usb#vid_1039&pid_0001#0#{guid}";
    char szKey[] = "Width";
    std::memset(p->szOut, 0, sizeof p->szOut);
    return (p->pfnUpdate(p->pParser) ? 1 : 0) +
           (p->pfnGetDeviceInfo(p->pParser, szPath, szKey, p->szOut, sizeof p->szOut) ? 1 : 0);
}

template <typename T>
void Resolve(HMODULE hDll, const char* pszName, T& pfn)
{
    pfn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(hDll, pszName)));
    ASSERT_NE(nullptr, reinterpret_cast<void*>(pfn)) << pszName;
}

TEST(MisalignedStack, TheDllRefreshesAndAnswers)
{
    if (!AesUsesHardware())
        GTEST_SKIP() << "no AES instructions: the portable code needs no vector alignment";
    if (sizeof(void*) == 8 && !AesHardwareWideInUse())
        GTEST_SKIP() << "no VAES: the 64-bit DLL decrypts with 128-bit vectors only";
    testsupport::ScopedWorkDir dir;
    std::string strIni;  // about 9 KB: three chunks, each decrypted sixteen blocks at a time
    for (int nDevice = 0; nDevice < 40; ++nDevice)
        strIni += "[VID_" + std::to_string(1000 + nDevice) + "&PID_0001]\r\nWidth=" +
                  std::to_string(nDevice) + "\r\nCaptureFilterName=" + std::string(180, 'c') +
                  "\r\n";
    testsupport::WriteFile("DeviceInfo", testsupport::MakeDeviceInfo(strIni));

    HMODULE hDll = LoadLibraryA("DeviceInfoParser.dll");  // beside this program
    ASSERT_NE(nullptr, hDll);
    CDllCalls calls{};
    Resolve(hDll, "CreateInstance", calls.pfnCreate);
    Resolve(hDll, "DisposeInstance", calls.pfnDispose);
    Resolve(hDll, "UpdateDeviceInfo", calls.pfnUpdate);
    Resolve(hDll, "GetDeviceInfo", calls.pfnGetDeviceInfo);
    calls.pParser = calls.pfnCreate();
    ASSERT_NE(nullptr, calls.pParser);
    for (unsigned nMisalign : kMisalignments) {
        SCOPED_TRACE("stack pointer " + std::to_string(nMisalign) + kAlignmentUnit);
        EXPECT_EQ(2, CallMisaligned(DllRefreshBody, &calls, nMisalign));
        EXPECT_STREQ("39", calls.szOut);
    }
    calls.pfnDispose(calls.pParser);
    EXPECT_TRUE(FreeLibrary(hDll));
}

}  // namespace

#endif  // __i386__ || __x86_64__
