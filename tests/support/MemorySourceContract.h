#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "memory/MemorySource.h"

namespace kx::test {

// What one instantiation of the contract supplies: a fresh source and an id no process has.
// keepAlive holds whatever the source needs while a test runs (fake services, a peer, a link).
struct ContractSubject {
    ContractSubject() = default;
    ContractSubject(std::unique_ptr<MemorySource> s, ProcessId missing, std::shared_ptr<void> keep,
                    std::function<void()> stop = {})
        : source(std::move(s)), missingProcess(missing), keepAlive(std::move(keep)), shutdown(std::move(stop))
    {
    }

    std::unique_ptr<MemorySource> source;
    ProcessId missingProcess = 0;
    std::shared_ptr<void> keepAlive;
    // Run first at tear-down, while the source still exists (a link stops calling into it).
    std::function<void()> shutdown;
};

struct ContractParam {
    std::string name;
    std::function<ContractSubject()> factory;
};

inline void PrintTo(const ContractParam& param, std::ostream* os)
{
    *os << param.name;
}

// Behaviours every MemorySource shows, whatever it reads from.
class MemorySourceContract : public ::testing::TestWithParam<ContractParam> {
protected:
    void SetUp() override;
    void TearDown() override;

    ContractSubject subject;
    MemorySource* source = nullptr;
};

// Defined next to the contract's tests, so naming it links them into the test program.
[[nodiscard]] std::string ContractParamName(const ::testing::TestParamInfo<ContractParam>& info);

}  // namespace kx::test

// One instantiation per source kind, at global scope:
//   KX_INSTANTIATE_MEMORY_SOURCE_CONTRACT(Local, MakeLocalSubject);
#define KX_INSTANTIATE_MEMORY_SOURCE_CONTRACT(Name, factory)                                 \
    namespace kx::test {                                                                     \
    INSTANTIATE_TEST_SUITE_P(Name, MemorySourceContract,                                     \
                             ::testing::Values(::kx::test::ContractParam{#Name, (factory)}), \
                             ::kx::test::ContractParamName);                                 \
    }                                                                                        \
    static_assert(true, "")
