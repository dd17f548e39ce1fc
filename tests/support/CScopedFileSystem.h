// Installs a file system for the life of a scope and puts the previous one back.
#pragma once

#include "CFileSystem.h"

class CScopedFileSystem {
public:
    /// Installs fs; it must outlive this guard.
    explicit CScopedFileSystem(CFileSystem& fs);
    /// Puts back the file system that was installed before.
    ~CScopedFileSystem();
    CScopedFileSystem(const CScopedFileSystem&) = delete;
    CScopedFileSystem& operator=(const CScopedFileSystem&) = delete;

private:
    CFileSystem* m_previous;
};
