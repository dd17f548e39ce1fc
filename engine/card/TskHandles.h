// The library's handles, closed by their owners.
#pragma once

#include <tsk/libtsk.h>

#include <memory>

// Each deleter hands a non-null pointer to its matching close call; declare an ImgPtr before the
// VsPtr and FsPtr opened on it, so the image closes last.
struct ImgClose {
    void operator()(TSK_IMG_INFO* p) const { tsk_img_close(p); }
};
struct VsClose {
    void operator()(TSK_VS_INFO* p) const { tsk_vs_close(p); }
};
struct FsClose {
    void operator()(TSK_FS_INFO* p) const { tsk_fs_close(p); }
};
using ImgPtr = std::unique_ptr<TSK_IMG_INFO, ImgClose>;
using VsPtr = std::unique_ptr<TSK_VS_INFO, VsClose>;
using FsPtr = std::unique_ptr<TSK_FS_INFO, FsClose>;
