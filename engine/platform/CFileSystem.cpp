/*
 * Holds the one file system pointer that callers of Current share; Install only borrows the object
 * and deletes neither it nor the one it replaces.
 */
#include "CFileSystem.h"

#include "CPosixFileSystem.h"

namespace {

CPosixFileSystem g_posixFileSystem;
CFileSystem* g_current = &g_posixFileSystem;

} // namespace

CFileSystem& CFileSystem::Current() { return *g_current; }

CFileSystem* CFileSystem::Install(CFileSystem* fs) {
    CFileSystem* previous = g_current;
    g_current = fs ? fs : &g_posixFileSystem;
    return previous;
}
