// The device table's memory and its copies.
#include "table/DeviceTable.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace dip {

namespace {

// The first block holds a small table; later ones double up to the bound.
constexpr size_t kFirstBlockSize = 4096 - 64;
constexpr size_t kLargestBlockSize = 64 * 1024 - 64;

}  // namespace

void* CTableMemory::do_allocate(size_t nBytes, size_t nAlignment)
{
    const uintptr_t nMask = nAlignment - 1;
    const uintptr_t nAt = (reinterpret_cast<uintptr_t>(m_pNext) + nMask) & ~nMask;
    const uintptr_t nEnd = reinterpret_cast<uintptr_t>(m_pEnd);
    if (nAlignment <= kAlignment && nAt < nEnd && nBytes <= nEnd - nAt) {
        m_pNext = reinterpret_cast<char*>(nAt + nBytes);
        return reinterpret_cast<char*>(nAt);
    }
    return Grow(nBytes, nAlignment);
}

void* CTableMemory::Grow(size_t nBytes, size_t nAlignment)
{
    if (nAlignment > kAlignment)
        throw std::bad_alloc();  // nothing in a table asks for more
    size_t nSize = m_nBlockSize == 0 ? kFirstBlockSize : m_nBlockSize * 2 + 64;
    if (nSize > kLargestBlockSize)
        nSize = kLargestBlockSize;
    if (nSize < nBytes)
        nSize = nBytes;  // a text too long for a block gets one of its own size
    CBlock* const pBlock = static_cast<CBlock*>(::operator new(sizeof(CBlock) + nSize));
    pBlock->pNext = m_pBlocks;
    m_pBlocks = pBlock;
    char* const pData = reinterpret_cast<char*>(pBlock + 1);
    if (nSize != nBytes || m_pEnd - m_pNext < 512) {
        // The new block serves what follows; one made for a single text leaves the current in use.
        m_nBlockSize = nSize;
        m_pNext = pData + nBytes;
        m_pEnd = pData + nSize;
    }
    return pData;
}

void CTableMemory::Release() noexcept
{
    while (m_pBlocks != nullptr) {
        CBlock* const pNext = m_pBlocks->pNext;
        ::operator delete(m_pBlocks);
        m_pBlocks = pNext;
    }
    m_pNext = m_pEnd = nullptr;
    m_nBlockSize = 0;
}

DeviceTable::CStore::CStore()
{
    ::new (static_cast<void*>(&map)) Map(&resource);
}

DeviceTable::CStore::CStore(const Map& other)
{
    ::new (static_cast<void*>(&map)) Map(other, &resource);
}

DeviceTable::CStore& DeviceTable::Store()
{
    if (m_pStore == nullptr)
        m_pStore = std::make_unique<CStore>();
    return *m_pStore;
}

// Built aside, so that a failure leaves this table as it was.
DeviceTable::DeviceTable(const DeviceTable& other)
{
    if (!other.empty())
        m_pStore = std::make_unique<CStore>(other.m_pStore->map);
}

DeviceTable& DeviceTable::operator=(const DeviceTable& other)
{
    if (this != &other) {
        DeviceTable copy(other);
        swap(copy);
    }
    return *this;
}

DeviceRecord& DeviceTable::at(std::string_view strId)
{
    const auto it = find(strId);
    if (it == end())
        throw std::out_of_range("DeviceTable::at: no such id");
    return it->second;
}

}  // namespace dip
