#pragma once

#include <QIcon>
#include <QList>

namespace kx {

// The memory tree's seven 16 by 16 images, in image-list order: mixed root, module unchanged,
// new and gone (blue, green, red), region unchanged, new and gone.
[[nodiscard]] QList<QIcon> MemoryTreeIcons();

}  // namespace kx
