// The platform services on POSIX systems.
#include "platform/Platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <cerrno>
#include <new>
#include <vector>


namespace dip {

static_assert(sizeof(pthread_mutex_t) <= 64, "lock storage too small");

CLock::CLock()
{
    pthread_mutex_t* pMutex = new (m_storage) pthread_mutex_t;
    pthread_mutex_init(pMutex, nullptr);  // a default mutex is not recursive
}

CLock::~CLock()
{
    pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(m_storage));
}

void CLock::Lock()
{
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(m_storage));
}

void CLock::Unlock()
{
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(m_storage));
}

std::string GetCurrentDirectoryAnsi()
{
    std::vector<char> buffer(4096);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr)
            return std::string(buffer.data());
        if (errno != ERANGE || buffer.size() >= (1u << 20))
            return std::string();  // deleted, unreadable or absurdly deep: no directory
        buffer.resize(buffer.size() * 2);
    }
}

bool GetRandomBytes(void* pBuffer, size_t nSize)
{
    unsigned char* p = static_cast<unsigned char*>(pBuffer);
#if defined(__linux__)
    // GRND_NONBLOCK: early in a boot, before the kernel's pool is ready, /dev/urandom answers.
    while (nSize > 0) {
        const ssize_t nGot = getrandom(p, nSize, GRND_NONBLOCK);
        if (nGot < 0 && errno == EINTR)
            continue;
        if (nGot <= 0)
            break;
        p += nGot;
        nSize -= static_cast<size_t>(nGot);
    }
    if (nSize == 0)
        return true;
#endif
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd == -1)
        return false;
    while (nSize > 0) {
        const ssize_t nGot = read(fd, p, nSize);
        if (nGot < 0 && errno == EINTR)
            continue;
        if (nGot <= 0)
            break;
        p += nGot;
        nSize -= static_cast<size_t>(nGot);
    }
    close(fd);
    return nSize == 0;
}

namespace {

// Turns a descriptor opened with O_NONBLOCK into a blocking stream.
std::FILE* ToStream(int fd, const char* pszMode)
{
    const int nFlags = fcntl(fd, F_GETFL);
    if (nFlags == -1 || fcntl(fd, F_SETFL, nFlags & ~O_NONBLOCK) == -1) {
        close(fd);
        return nullptr;
    }
    std::FILE* pFile = fdopen(fd, pszMode);
    if (pFile == nullptr)
        close(fd);
    return pFile;
}

// Opens pszPath for reading without ever waiting on a FIFO or device; only a regular file (and,
// with bAllowDirectory, a directory) is kept.
std::FILE* OpenForRead(const char* pszPath, bool bAllowDirectory, const char* pszMode)
{
    if (pszPath == nullptr)
        return nullptr;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (bAllowDirectory && S_ISDIR(st.st_mode)))) {
        close(fd);
        return nullptr;
    }
    return ToStream(fd, pszMode);
}

}  // namespace

std::FILE* OpenRegularFileForRead(const char* pszPath, bool bText)
{
    return OpenForRead(pszPath, false, bText ? "r" : "rb");
}

std::FILE* OpenEncryptedFileForRead(const char* pszPath)
{
    // A directory is let through so that its failing read is reported as a read error.
    return OpenForRead(pszPath, true, "rb");
}

std::FILE* OpenPlainFileForWrite(const char* pszPath)
{
    if (pszPath == nullptr)
        return nullptr;
    // No O_TRUNC: nothing is cut before the checks below have passed.
    const int fd = open(pszPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd == -1)
        return nullptr;
    struct stat st;
    // A new file needs no cut: truncating an empty file still costs a writeback on close.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        fchmod(fd, 0600) != 0 || (st.st_size != 0 && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    return ToStream(fd, "wb");
}

bool GetFileStamp(std::FILE* pFile, FileStamp& stamp)
{
    struct stat st;
    if (pFile == nullptr || fstat(fileno(pFile), &st) != 0)
        return false;
    stamp.nSize = static_cast<uint64_t>(st.st_size);
    stamp.nModified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

const ISystemCodePage* SystemCodePage()
{
    return nullptr;
}

void RemoveStalePlainFile(const char* /*pszPath*/)
{
}

}  // namespace dip
