// The remote file system's messages to itself: continuations that run after the operation
// that posted them has returned. Each class comes from a pool of its own; ids are drawn when
// the library loads.
#pragma once

#include "ledgerfs/dcache.h"
#include "strata/msg.h"
#include "vemidisk/pooled.h"

namespace Stowa {

// A message of the remote file system, from the pool of its class.
template <class T>
class CPooledMsg : public CMsgBase, public CPooled<T> {
public:
    using CPooled<T>::operator new;
    using CPooled<T>::operator delete;
};

// The destination folder of a copy or move has been listed (or was current).
class CGetListCompleteMsg final : public CPooledMsg<CGetListCompleteMsg> {
public:
    CGetListCompleteMsg(int code, _DENTRY* folder) : m_nCode(code), m_pFolder(folder) {}
    unsigned int GetId() override { return ID; }
    int GetCode() const { return m_nCode; }
    _DENTRY* GetFolder() const { return m_pFolder; }
    static const unsigned int ID;

private:
    int m_nCode;
    _DENTRY* m_pFolder;
};

// The update walk of a copy, move or folder task has ended; level is the deepest folder depth
// it reached.
class CUpdateCompleteMsg final : public CPooledMsg<CUpdateCompleteMsg> {
public:
    CUpdateCompleteMsg(int code, int level) : m_nCode(code), m_nLevel(level) {}
    unsigned int GetId() override { return ID; }
    int GetCode() const { return m_nCode; }
    int GetLevel() const { return m_nLevel; }
    static const unsigned int ID;

private:
    int m_nCode;
    int m_nLevel;
};

// The last late answer of an undone operation is in: the server takes requests again.
class CServerIdleMsg final : public CPooledMsg<CServerIdleMsg> {
public:
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
};

}  // namespace Stowa
