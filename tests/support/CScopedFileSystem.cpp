/*
 * Keeps what Install returned and installs it again at scope end, so nested guards must end in
 * reverse order.
 */
#include "CScopedFileSystem.h"

CScopedFileSystem::CScopedFileSystem(CFileSystem& fs) : m_previous(CFileSystem::Install(&fs)) {}

CScopedFileSystem::~CScopedFileSystem() {
    CFileSystem::Install(m_previous);
}
