// The device table's memory, its tree and the copies of tables and records.
#include "table/DeviceTable.h"

#include <new>
#include <stdexcept>

namespace dip {

namespace {

// The first chunk holds a small table; later ones double up to the bound, which stays below the
// size at which the C library maps and unmaps each block by itself.
constexpr size_t kFirstChunkSize = 4096 - 64;
constexpr size_t kLargestChunkSize = 64 * 1024 - 64;

void RotateLeft(CTreeNode* pNode, CTreeNode*& pRoot) noexcept
{
    CTreeNode* const pChild = pNode->pRight;
    pNode->pRight = pChild->pLeft;
    if (pChild->pLeft != nullptr)
        pChild->pLeft->pParent = pNode;
    pChild->pParent = pNode->pParent;
    if (pNode->pParent == nullptr)
        pRoot = pChild;
    else if (pNode == pNode->pParent->pLeft)
        pNode->pParent->pLeft = pChild;
    else
        pNode->pParent->pRight = pChild;
    pChild->pLeft = pNode;
    pNode->pParent = pChild;
}

void RotateRight(CTreeNode* pNode, CTreeNode*& pRoot) noexcept
{
    CTreeNode* const pChild = pNode->pLeft;
    pNode->pLeft = pChild->pRight;
    if (pChild->pRight != nullptr)
        pChild->pRight->pParent = pNode;
    pChild->pParent = pNode->pParent;
    if (pNode->pParent == nullptr)
        pRoot = pChild;
    else if (pNode == pNode->pParent->pRight)
        pNode->pParent->pRight = pChild;
    else
        pNode->pParent->pLeft = pChild;
    pChild->pRight = pNode;
    pNode->pParent = pChild;
}

// Restores the red-black rules after the red node pNode was linked in.
void Rebalance(CTreeNode* pNode, CTreeNode*& pRoot) noexcept
{
    while (pNode->pParent != nullptr && pNode->pParent->bRed) {
        CTreeNode* pParent = pNode->pParent;
        CTreeNode* const pGrand = pParent->pParent;  // a red node is never the root
        if (pParent == pGrand->pLeft) {
            CTreeNode* const pUncle = pGrand->pRight;
            if (pUncle != nullptr && pUncle->bRed) {
                pParent->bRed = false;
                pUncle->bRed = false;
                pGrand->bRed = true;
                pNode = pGrand;
                continue;
            }
            if (pNode == pParent->pRight) {
                pNode = pParent;
                RotateLeft(pNode, pRoot);
                pParent = pNode->pParent;
            }
            pParent->bRed = false;
            pGrand->bRed = true;
            RotateRight(pGrand, pRoot);
        } else {
            CTreeNode* const pUncle = pGrand->pLeft;
            if (pUncle != nullptr && pUncle->bRed) {
                pParent->bRed = false;
                pUncle->bRed = false;
                pGrand->bRed = true;
                pNode = pGrand;
                continue;
            }
            if (pNode == pParent->pLeft) {
                pNode = pParent;
                RotateRight(pNode, pRoot);
                pParent = pNode->pParent;
            }
            pParent->bRed = false;
            pGrand->bRed = true;
            RotateLeft(pGrand, pRoot);
        }
    }
    pRoot->bRed = false;
}

}  // namespace

void* CTableArena::AllocateChunk(size_t nBytes)
{
    size_t nSize = m_nChunkSize == 0 ? kFirstChunkSize : m_nChunkSize * 2 + 64;
    if (nSize > kLargestChunkSize)
        nSize = kLargestChunkSize;
    if (nSize < nBytes)
        nSize = nBytes;  // a text too long for a chunk gets one of its own size
    void* pMemory = ::operator new(sizeof(CChunk) + nSize);
    CChunk* const pChunk = static_cast<CChunk*>(pMemory);
    pChunk->pNext = m_pChunks;
    m_pChunks = pChunk;
    char* const pData = reinterpret_cast<char*>(pChunk + 1);
    if (nSize != nBytes || m_pEnd - m_pNext < 512) {
        // The new chunk serves what follows; a dedicated one leaves the current chunk in use.
        m_nChunkSize = nSize;
        m_pNext = pData + nBytes;
        m_pEnd = pData + nSize;
    }
    return pData;
}

void CTableArena::Release() noexcept
{
    while (m_pChunks != nullptr) {
        CChunk* const pNext = m_pChunks->pNext;
        ::operator delete(m_pChunks);
        m_pChunks = pNext;
    }
    m_pNext = m_pEnd = nullptr;
    m_nChunkSize = 0;
}

CTreeNode* CTextTree::Next(CTreeNode* p) noexcept
{
    if (p->pRight != nullptr) {
        p = p->pRight;
        while (p->pLeft != nullptr)
            p = p->pLeft;
        return p;
    }
    CTreeNode* pParent = p->pParent;
    while (pParent != nullptr && p == pParent->pRight) {
        p = pParent;
        pParent = pParent->pParent;
    }
    return pParent;
}

CTreeNode* CTextTree::Previous(CTreeNode* p) noexcept
{
    if (p->pLeft != nullptr) {
        p = p->pLeft;
        while (p->pRight != nullptr)
            p = p->pRight;
        return p;
    }
    CTreeNode* pParent = p->pParent;
    while (pParent != nullptr && p == pParent->pLeft) {
        p = pParent;
        pParent = pParent->pParent;
    }
    return pParent;
}

void CTextTree::Link(CTreeNode* pNode, CTreeNode* pParent, bool bLeft) noexcept
{
    pNode->pParent = pParent;
    pNode->pLeft = pNode->pRight = nullptr;
    pNode->bRed = true;
    if (pParent == nullptr) {
        m_pRoot = m_pLeftmost = m_pRightmost = pNode;
    } else if (bLeft) {
        pParent->pLeft = pNode;
        if (pParent == m_pLeftmost)
            m_pLeftmost = pNode;
    } else {
        pParent->pRight = pNode;
        if (pParent == m_pRightmost)
            m_pRightmost = pNode;
    }
    Rebalance(pNode, m_pRoot);
    ++m_nSize;
}

// ---- DeviceRecord

DeviceRecord::DeviceRecord(const DeviceRecord& other) : dip::CTextTree()
{
    Assign(other);
}

DeviceRecord& DeviceRecord::operator=(const DeviceRecord& other)
{
    if (this != &other)
        Assign(other);
    return *this;
}

DeviceRecord::~DeviceRecord()
{
    if (m_bOwnArena)
        delete m_pArena;
}

dip::CTableArena& DeviceRecord::Arena()
{
    if (m_pArena == nullptr) {
        m_pArena = new dip::CTableArena;
        m_bOwnArena = true;
    }
    return *m_pArena;
}

DeviceRecord::value_type& DeviceRecord::Add(std::string_view strKey, std::string_view strValue,
                                            dip::CTreeNode* pParent, bool bLeft)
{
    // Everything is allocated before the node is linked: running out of memory adds nothing.
    // One block: the node, then its key, then its value, so that a lookup finds the key beside
    // the links it has just read.
    dip::CTableArena& arena = Arena();
    const size_t nKeyBytes = dip::CTableArena::TextBytes(strKey.size());
    char* const pBlock = static_cast<char*>(
        arena.Allocate(sizeof(Node) + nKeyBytes + dip::CTableArena::TextBytes(strValue.size())));
    const char* pszKey = dip::CTableArena::PutText(pBlock + sizeof(Node), strKey);
    const char* pszValue = dip::CTableArena::PutText(pBlock + sizeof(Node) + nKeyBytes, strValue);
    Node* const pNode = new (pBlock)
        Node{dip::CTreeNode{}, value_type{dip::CTableText(pszKey, strKey.size()),
                                          dip::CTableValue(&arena, pszValue, strValue.size())}};
    Link(pNode, pParent, bLeft);
    EnterIndex(pNode, arena);
    return pNode->entry;
}

void DeviceRecord::Assign(const DeviceRecord& other)
{
    // Built aside, so that a failure leaves this record as it was; the entries arrive in order
    // and each goes in at the end. A record of a table copies into the table's memory, any other
    // into memory of its own, which then replaces what it had.
    const bool bInTable = m_pArena != nullptr && !m_bOwnArena;
    DeviceRecord copy(bInTable ? m_pArena : nullptr);
    for (const value_type& entry : other)
        copy.Add(entry.first, entry.second, copy.Rightmost(), false);
    if (!bInTable) {
        if (m_bOwnArena)
            delete m_pArena;
        m_pArena = copy.m_pArena;
        m_bOwnArena = copy.m_bOwnArena;
        copy.m_pArena = nullptr;
        copy.m_bOwnArena = false;
    }
    static_cast<dip::CTextTree&>(*this) = static_cast<const dip::CTextTree&>(copy);
}

dip::CTableValue& DeviceRecord::at(std::string_view strKey)
{
    Node* const pNode = Find<value_type>(strKey);
    if (pNode == nullptr)
        throw std::out_of_range("DeviceRecord::at: no such key");
    return pNode->entry.second;
}

const dip::CTableValue& DeviceRecord::at(std::string_view strKey) const
{
    return const_cast<DeviceRecord*>(this)->at(strKey);
}

void DeviceRecord::clear() noexcept
{
    Forget();
    if (m_bOwnArena)
        m_pArena->Release();
}

bool operator==(const DeviceRecord& a, const DeviceRecord& b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (auto itA = a.begin(), itB = b.begin(); itA != a.end(); ++itA, ++itB)
        if (itA->first != itB->first || itA->second != itB->second)
            return false;
    return true;
}

// ---- DeviceTable

DeviceTable::DeviceTable(const DeviceTable& other) : dip::CTextTree()
{
    try {
        for (const value_type& entry : other)
            Add(entry.first, Rightmost(), false).second.Assign(entry.second);
    } catch (...) {
        delete m_pArena;
        throw;
    }
}

DeviceTable& DeviceTable::operator=(const DeviceTable& other)
{
    if (this != &other) {
        DeviceTable copy(other);
        swap(copy);
    }
    return *this;
}

DeviceTable& DeviceTable::operator=(DeviceTable&& other) noexcept
{
    DeviceTable moved(std::move(other));
    swap(moved);
    return *this;
}

DeviceTable::~DeviceTable()
{
    delete m_pArena;  // every entry, record and text at once; none has a destructor to run
}

dip::CTableArena& DeviceTable::Arena()
{
    if (m_pArena == nullptr)
        m_pArena = new dip::CTableArena;
    return *m_pArena;
}

DeviceTable::value_type& DeviceTable::Add(std::string_view strId, dip::CTreeNode* pParent, bool bLeft)
{
    dip::CTableArena& arena = Arena();
    char* const pBlock =
        static_cast<char*>(arena.Allocate(sizeof(Node) + dip::CTableArena::TextBytes(strId.size())));
    const char* pszId = dip::CTableArena::PutText(pBlock + sizeof(Node), strId);
    Node* const pNode = new (pBlock)
        Node{dip::CTreeNode{}, value_type{dip::CTableText(pszId, strId.size()), DeviceRecord(&arena)}};
    Link(pNode, pParent, bLeft);
    EnterIndex(pNode, arena);
    return pNode->entry;
}

DeviceRecord& DeviceTable::at(std::string_view strId)
{
    Node* const pNode = Find<value_type>(strId);
    if (pNode == nullptr)
        throw std::out_of_range("DeviceTable::at: no such id");
    return pNode->entry.second;
}

const DeviceRecord& DeviceTable::at(std::string_view strId) const
{
    return const_cast<DeviceTable*>(this)->at(strId);
}

void DeviceTable::clear() noexcept
{
    Forget();
    if (m_pArena != nullptr)
        m_pArena->Release();
}

bool operator==(const DeviceTable& a, const DeviceTable& b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (auto itA = a.begin(), itB = b.begin(); itA != a.end(); ++itA, ++itB)
        if (itA->first != itB->first || itA->second != itB->second)
            return false;
    return true;
}

}  // namespace dip
