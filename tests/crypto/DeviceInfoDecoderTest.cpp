// The file decoder: pad removal across chunk edges, key forming, and how it treats the two paths.
#include "crypto/DeviceInfoDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#if !defined(_WIN32)
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace dip;  // the library's internals

namespace {

using testsupport::EncryptEcb;
using testsupport::FileExists;
using testsupport::KeyFromText;
using testsupport::ReadFile;
using testsupport::ScopedWorkDir;
using testsupport::WriteFile;

// Runs DecryptDeviceInfoFile on real files and checks its result code together with what it leaves
// on disk. A typical case encrypts a known text under a key, stores it as the input file, decodes
// it and compares the output byte for byte. The fixture holds the work directory and the two
// paths, so cases looped inside one test overwrite each other's files. The POSIX part adds links,
// a FIFO, modes and a size limit, some of it in forked children. The last test changes the input
// in the middle of a decode through a hook that must be cleared afterwards.
const char kKeyText[] = "Decoder test key";  // exactly 16 bytes

class DecoderTest : public ::testing::Test
{
protected:
    // Rewrites the input file but leaves the output of an earlier call in place, so in a loop a
    // short result also has to replace a longer one completely.
    int Decode(const std::string& strCipher, const char* pszKeyText = kKeyText)
    {
        WriteFile(m_strIn, strCipher);
        return DecryptDeviceInfoFile(m_strIn.c_str(), m_strOut.c_str(), pszKeyText);
    }

    // Must stay declared before the two paths: members are initialized in declaration order, and
    // both initializers call m_dir.File().
    ScopedWorkDir m_dir;
    const std::string m_strIn = m_dir.File("DeviceInfo");
    const std::string m_strOut = m_dir.File("DeviceInfo.ini");
};

TEST_F(DecoderTest, MissingInputCreatesAndTouchesNothing)
{
    EXPECT_EQ(kDecodeNoInput, DecryptDeviceInfoFile(m_strIn.c_str(), m_strOut.c_str(), kKeyText));
    EXPECT_FALSE(FileExists(m_strOut));

    // With an output file already present, the missing input must be noticed before the output is
    // opened for writing, or the old content would be truncated.
    WriteFile(m_strOut, "previous content");
    EXPECT_EQ(kDecodeNoInput, DecryptDeviceInfoFile(m_strIn.c_str(), m_strOut.c_str(), kKeyText));
    EXPECT_EQ("previous content", ReadFile(m_strOut));
    EXPECT_EQ(kDecodeNoInput, DecryptDeviceInfoFile(nullptr, m_strOut.c_str(), kKeyText));
}

TEST_F(DecoderTest, UnwritablePlainPath)
{
    const std::string strCipher(32, 'c');
    WriteFile(m_strIn, strCipher);
    const std::string strInDirectory = m_dir.File("missing") + "/DeviceInfo.ini";
    // Two ways an output cannot be opened: its parent directory does not exist, or the path is
    // itself a directory.
    for (const std::string& strPlain : {strInDirectory, m_dir.Path()}) {
        SCOPED_TRACE(strPlain);
        EXPECT_EQ(kDecodeNoOutput,
                  DecryptDeviceInfoFile(m_strIn.c_str(), strPlain.c_str(), kKeyText));
    }
    EXPECT_EQ(kDecodeNoOutput, DecryptDeviceInfoFile(m_strIn.c_str(), nullptr, kKeyText));
    EXPECT_EQ(strCipher, ReadFile(m_strIn));
}

// With bPad false the callers pass whole 16-byte blocks, such as 29 + 3 = 32 bytes, and so choose
// the final bytes that the pad rule will see.
std::string Encrypt(const std::string& strPlain, bool bPad = true)
{
    return EncryptEcb(strPlain, KeyFromText(kKeyText), bPad);
}

#if !defined(_WIN32)
std::string OpenSslDecryptBlock(const std::string& strBlock)
{
    const std::string strKey = KeyFromText(kKeyText);
    // Room for two blocks, since EVP_DecryptUpdate may in general write up to one block more than
    // it was given.
    std::string strOut(32, '\0');
    int nOut = 0;
    EVP_CIPHER_CTX* pCtx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(pCtx, EVP_aes_128_ecb(), nullptr,
                       reinterpret_cast<const unsigned char*>(strKey.data()), nullptr);
    // With padding on, OpenSSL would hold back the last block until a final call; off, the update
    // hands out all 16 bytes at once.
    EVP_CIPHER_CTX_set_padding(pCtx, 0);
    EVP_DecryptUpdate(pCtx, reinterpret_cast<unsigned char*>(&strOut[0]), &nOut,
                      reinterpret_cast<const unsigned char*>(strBlock.data()), 16);
    EVP_CIPHER_CTX_free(pCtx);
    strOut.resize(static_cast<size_t>(nOut));
    return strOut;
}

// A cut last block of nBytes cipher bytes, chosen so that its decryption (with the zero bytes
// that complete it) ends in two different bytes: the pad rule must then drop exactly one byte.
struct CutBlock { std::string strCipher; std::string strKept; };
// Tries each fill byte from 0 to 255 until the last two decrypted bytes differ. The trailing run
// is then one byte long, so 15 of the 16 bytes are kept. If no value fits, both strings come back
// empty, which the caller must check.
CutBlock MakeCutBlock(size_t nBytes)
{
    for (int c = 0; c < 256; ++c) {
        std::string strCipher(nBytes, static_cast<char>(c));
        const std::string strPlain = OpenSslDecryptBlock(strCipher + std::string(16 - nBytes, '\0'));
        if (strPlain.size() == 16 && strPlain[15] != strPlain[14])
            return {strCipher, strPlain.substr(0, 15)};
    }
    return {};
}
#endif

std::string Bytes(size_t nCount, int nValue)
{
    return std::string(nCount, static_cast<char>(nValue));
}

struct ContentCase { const char* pszName; std::string strCipher; std::string strExpected; };

// The rule these cases pin down: let n be the last byte and run the number of equal bytes at the
// end of the last chunk; the smaller of n and run is dropped, but at least one byte. Twelve bytes
// of 5 lose 5 and leave 7; two bytes of 4 lose 2; three bytes of 0 lose 1.
TEST_F(DecoderTest, RemovesThePadFromTheLastChunkOnly)
{
    // A first chunk that itself ends like a pad, to show it is written whole.
    const std::string strPadLike = Bytes(4080, 'x') + Bytes(16, 16);
    // Fills one 4096-byte chunk (3896 + 200). The case adds 16 more bytes of 200 as the last
    // chunk, and just those 16 go. A run counted across the chunk edge would be 216 long and lose
    // 200.
    const std::string strRunOf200 = Bytes(3896, 'a') + Bytes(200, 200);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // 100003 is 3 more than a multiple of 16, so the padded text has 100016 bytes: 24 full chunks
    // and a last one of 1712.
    std::string strLarge(100003, '\0');
    for (char& ch : strLarge)
        ch = static_cast<char>(rng());

    std::vector<ContentCase> cases = {
        {"empty file", "", ""},
        {"one whole pad block", Encrypt(""), ""},
        {"three bytes", Encrypt("abc"), "abc"},
        {"text ending in 14, pad 14", Encrypt(Bytes(16, 'A') + "\x0e\x0e"), Bytes(16, 'A') + "\x0e\x0e"},
        {"last byte 0 drops one", Encrypt(Bytes(29, 'b') + Bytes(3, 0), false), Bytes(29, 'b') + Bytes(2, 0)},
        {"last byte 1 drops one", Encrypt(Bytes(30, 'b') + Bytes(2, 1), false), Bytes(30, 'b') + Bytes(1, 1)},
        {"short run drops the run", Encrypt(Bytes(30, 'c') + Bytes(2, 4), false), Bytes(30, 'c')},
        {"long run drops its value", Encrypt(Bytes(20, 'd') + Bytes(12, 5), false), Bytes(20, 'd') + Bytes(7, 5)},
        {"pad 200 in one chunk", Encrypt(Bytes(56, 'e') + Bytes(200, 200), false), Bytes(56, 'e')},
        {"last chunk of 200s", Encrypt(strRunOf200 + Bytes(16, 200), false), strRunOf200},
        {"4096 bytes", Encrypt(Bytes(4080, 'f')), Bytes(4080, 'f')},
        {"8192 bytes", Encrypt(strPadLike + Bytes(4094, 'y')), strPadLike + Bytes(4094, 'y')},
        {"many chunks", Encrypt(strLarge), strLarge},
    };
#if !defined(_WIN32)
    // Cipher text cut short: the last block is completed with zero bytes and decrypted whole.
    const CutBlock cut1 = MakeCutBlock(1);
    const CutBlock cut4 = MakeCutBlock(4);
    // An empty block would turn the cut cases into ordinary whole-block input, so the test stops
    // here instead.
    ASSERT_FALSE(cut1.strCipher.empty());
    ASSERT_FALSE(cut4.strCipher.empty());
    cases.push_back({"4097 bytes", Encrypt(strPadLike, false) + cut1.strCipher, strPadLike + cut1.strKept});
    cases.push_back({"20 bytes", Encrypt(Bytes(16, 'p'), false) + cut4.strCipher, Bytes(16, 'p') + cut4.strKept});
#endif
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_EQ(kDecodeOk, Decode(c.strCipher));
        const std::string strOut = ReadFile(m_strOut);
        // Size and content are checked apart, so that a mismatch reports two numbers rather than
        // dumping up to 100003 bytes.
        EXPECT_EQ(c.strExpected.size(), strOut.size());
        EXPECT_TRUE(strOut == c.strExpected);
    }
}

TEST_F(DecoderTest, FormsTheKeyFromItsFirstSixteenBytes)
{
    struct KeyCase { const char* pszName; const char* pszEncryptKey; const char* pszDecodeKey; };
    // The last two rows differ from the decode key only after byte 16. "abc" stands for those
    // three bytes followed by 13 zero bytes.
    const KeyCase kKeys[] = {
        {"null is the zero key", "", nullptr},
        {"empty is the zero key", "", ""},
        {"short text is zero-filled", "abc", "abc"},
        {"30 bytes use 16", "0123456789ABCDEF", "0123456789ABCDEFghijklmnopqrst"},
        {"the rest is ignored", "0123456789ABCDEFghijklmnopqrst", "0123456789ABCDEF-------------"},
    };
    const std::string strPlain = "[VID_ABCD&PID_1234]\r\nCaptureFilterName=Capture\r\n";
    for (const KeyCase& c : kKeys) {
        SCOPED_TRACE(c.pszName);
        ASSERT_EQ(kDecodeOk, Decode(EncryptEcb(strPlain, KeyFromText(c.pszEncryptKey)), c.pszDecodeKey));
        EXPECT_EQ(strPlain, ReadFile(m_strOut));
    }
    // A key that differs in its first 16 bytes does not give the text back.
    ASSERT_EQ(kDecodeOk, Decode(EncryptEcb(strPlain, KeyFromText("abc")), "abd"));
    // The decode above still answers kDecodeOk: the result code does not tell a wrong key, only
    // the content does.
    EXPECT_NE(strPlain, ReadFile(m_strOut));
}

#if !defined(_WIN32)
// File-system cases of POSIX systems: directories, FIFOs, links, modes and file size limits.
TEST_F(DecoderTest, DirectoryAsInputIsAReadError)
{
    // A directory can be opened for reading on POSIX, but reading bytes from it fails, hence a
    // different code than for a missing file.
    const std::string strDir = m_dir.File("DeviceInfo.d");
    ASSERT_EQ(0, mkdir(strDir.c_str(), 0700));
    EXPECT_EQ(kDecodeReadError, DecryptDeviceInfoFile(strDir.c_str(), m_strOut.c_str(), kKeyText));
}

TEST_F(DecoderTest, FifoAsInputIsRefusedWithoutWaiting)
{
    ASSERT_EQ(0, mkfifo(m_strIn.c_str(), 0600));
    alarm(30);  // a decoder that waits for a writer fails here instead of hanging the run
    EXPECT_EQ(kDecodeNoInput, DecryptDeviceInfoFile(m_strIn.c_str(), m_strOut.c_str(), kKeyText));
    // Cancels the pending alarm, which would otherwise kill the process during a later test.
    alarm(0);
    EXPECT_FALSE(FileExists(m_strOut));
}

TEST_F(DecoderTest, RefusesLinkedPlainFiles)
{
    const std::string strCipher = Encrypt("new text");
    const std::string strTarget = m_dir.File("target");
    WriteFile(strTarget, "keep me");
    // A successful decode leaves mode 0600, so starting from 0644 makes a stray mode change on the
    // target visible below.
    ASSERT_EQ(0, chmod(strTarget.c_str(), 0644));

    ASSERT_EQ(0, symlink(strTarget.c_str(), m_strOut.c_str()));
    EXPECT_EQ(kDecodeNoOutput, Decode(strCipher));
    ASSERT_EQ(0, unlink(m_strOut.c_str()));

    // A hard link looks like a regular file, so a check for symbolic links alone would not refuse
    // it.
    ASSERT_EQ(0, link(strTarget.c_str(), m_strOut.c_str()));
    EXPECT_EQ(kDecodeNoOutput, Decode(strCipher));
    ASSERT_EQ(0, unlink(m_strOut.c_str()));

    EXPECT_EQ("keep me", ReadFile(strTarget));
    struct stat st;
    ASSERT_EQ(0, stat(strTarget.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777u);

    // A dangling link must not create its target either.
    const std::string strNowhere = m_dir.File("nowhere");
    // An ordinary creating open follows such a link and makes the file it names.
    ASSERT_EQ(0, symlink(strNowhere.c_str(), m_strOut.c_str()));
    EXPECT_EQ(kDecodeNoOutput, Decode(strCipher));
    EXPECT_FALSE(FileExists(strNowhere));
}

TEST_F(DecoderTest, PlainFileIsOwnerOnly)
{
    struct stat st;
    ASSERT_EQ(kDecodeOk, Decode(Encrypt("fresh")));
    ASSERT_EQ(0, stat(m_strOut.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    // The mode given to open counts only when the file is created, so an existing 0644 file has to
    // be tightened separately. Going from 5000 bytes to 8 also shows the truncation.
    WriteFile(m_strOut, std::string(5000, 'o'));
    ASSERT_EQ(0, chmod(m_strOut.c_str(), 0644));
    ASSERT_EQ(kDecodeOk, Decode(Encrypt("replaced")));
    EXPECT_EQ("replaced", ReadFile(m_strOut));
    ASSERT_EQ(0, stat(m_strOut.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST_F(DecoderTest, FullDiskIsAShortWrite)
{
    // 3000 bytes sit in the stream's buffer until it is closed; 20000 fail in the write itself.
    for (size_t nPlain : {size_t{3000}, size_t{20000}}) {
        SCOPED_TRACE(nPlain);
        WriteFile(m_strIn, Encrypt(std::string(nPlain, 'z')));
        // The limit is set in a child because it holds for the whole process: the parent still has
        // to write the larger input of the next round.
        const pid_t pid = fork();
        ASSERT_NE(-1, pid);
        if (pid == 0) {
            // By default this signal kills the process at the limit; ignored, the write fails with
            // an error that the decoder can report.
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {1024, 1024};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(100);
            // An exit status holds only 0 to 255, so the code is negated here and compared negated
            // in the parent; 100 marks a failed setrlimit.
            _exit(-DecryptDeviceInfoFile(m_strIn.c_str(), m_strOut.c_str(), kKeyText));
        }
        int nStatus = 0;
        ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
        ASSERT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(-kDecodeShortWrite, WEXITSTATUS(nStatus));
        EXPECT_LE(ReadFile(m_strOut).size(), 1024u);
    }
}

#endif  // !_WIN32

}  // namespace

// The encrypted file changed between two chunk reads, deterministically through the decoder's test
// seam: rewritten in place (grown, shrunk, same size) the decoding answers kDecodeChanged; a new
// file renamed over the path leaves the open one whole, which decodes as it was.
TEST_F(DecoderTest, FileChangedBetweenTwoReads)
{
    // 12388 bytes are padded to 12400, which makes four reads: three of 4096 bytes and one of 112.
    const std::string strPlain = Bytes(3 * 4096 + 100, 'q');
    const std::string strCipher = Encrypt(strPlain);
    // Has the same length as strCipher, so the same-size rewrite cannot be noticed by the file
    // size.
    const std::string strOther = Encrypt(Bytes(3 * 4096 + 100, 'r'));
    struct Case
    {
        const char* pszName;
        std::function<void(const std::string& strPath)> fnChange;
        int nExpected;
    };
    const std::vector<Case> cases = {
        {"untouched", [](const std::string&) {}, kDecodeOk},
        {"grown", [](const std::string& strPath) {
             // The temporary stream is flushed and closed at the end of the statement, before the
             // decoder reads on.
             std::ofstream(strPath, std::ios::binary | std::ios::app) << std::string(16, 'g');
         }, kDecodeChanged},
        {"shrunk", [](const std::string& strPath) {
             std::filesystem::resize_file(strPath, 4096);
         }, kDecodeChanged},
        {"rewritten, same size", [&](const std::string& strPath) {
             std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strOther;
         }, kDecodeChanged},
#if !defined(_WIN32)  // Windows does not rename over a file that is open
        {"replaced by rename", [&](const std::string& strPath) {
             WriteFile(strPath + ".next", strOther);
             ASSERT_EQ(std::rename((strPath + ".next").c_str(), strPath.c_str()), 0);
         }, kDecodeOk},
#endif
    };
    // The hook is a plain function pointer and its lambda captures nothing, so the case and path
    // travel through the context pointer.
    struct Hook
    {
        const Case* pCase;
        std::string strPath;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        WriteFile(m_strIn, strCipher);
        // A modification time well in the past, so that any rewrite moves it.
        std::filesystem::last_write_time(
            m_strIn, std::filesystem::last_write_time(m_strIn) - std::chrono::hours(1));
        Hook hook{&c, m_strIn};
        dip::SetDecodeHookForTests(
            [](size_t nReads, void* pContext) {
                const Hook* pHook = static_cast<const Hook*>(pContext);
                if (nReads == 2)  // two chunks read, two still to come
                    pHook->pCase->fnChange(pHook->strPath);
            },
            &hook);
        const int nResult = DecryptDeviceInfoFile(m_strIn.c_str(), m_strOut.c_str(), kKeyText);
        // Must come before hook goes out of scope, or a later decode would call back with a
        // dangling pointer.
        dip::SetDecodeHookForTests(nullptr, nullptr);
        EXPECT_EQ(c.nExpected, nResult);
        if (nResult == kDecodeOk) {
            // For the rename case this is the old text of 'q', not the 'r' text now found under
            // the path.
            EXPECT_TRUE(ReadFile(m_strOut) == strPlain);
        }
    }
}
