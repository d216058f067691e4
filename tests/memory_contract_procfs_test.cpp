#include "memory/LocalMemorySource.h"
#include "support/MemorySourceContract.h"

namespace {

// The local source over this machine's real services; no process has an id above pid_max.
kx::test::ContractSubject MakeProcfsSubject()
{
    return {std::make_unique<kx::LocalMemorySource>(kx::MakePlatformProcessServices()), 4194305, nullptr};
}

}  // namespace

KX_INSTANTIATE_MEMORY_SOURCE_CONTRACT(Procfs, MakeProcfsSubject);
