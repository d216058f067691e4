#pragma once

namespace kx {

// Keeps memory the program frees for its next request instead of handing it back to the system
// at once. A served map or a walk allocates the same few hundred KiB to MiB each time; returned
// and faulted in again, those pages cost more than the work itself. Blocks above the larger
// threshold still go back as soon as they are freed. Call once, first thing in main. False when
// the allocator refused a setting (it then keeps its own policy).
[[nodiscard]] bool KeepFreedMemoryForReuse();

}  // namespace kx
