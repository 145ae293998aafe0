// Test views of a channel's sound graph: its wires as plain values to compare,
// and a check that the whole graph passes the model's rules.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "core/model/Patch.h"

namespace vx::test {

struct WireView {
    u32 from;
    u8 fromPort;
    u32 to;
    u8 toPort;
    bool operator==(const WireView&) const = default;
};

inline std::vector<WireView> wiresOf(const Document& doc, u32 owner) {
    const PatchWire* w;
    u32 n = patchWires(doc, owner, &w);
    std::vector<WireView> out;
    for (u32 i = 0; i < n; i++) out.push_back({w[i].from, w[i].fromPort, w[i].to, w[i].toPort});
    return out;
}

// Every node and wire of the owner passes the graph rules.
inline void expectValidPatch(const Document& doc, u32 owner) {
    const PatchNode* nodes;
    const PatchWire* wires;
    u32 n = patchNodes(doc, owner, &nodes);
    u32 m = patchWires(doc, owner, &wires);
    EXPECT_TRUE(isPatchValid(nodes, n, wires, m)) << "owner " << owner;
}

}  // namespace vx::test
