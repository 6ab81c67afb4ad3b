#include "lzss/match_forest.h"

namespace quarrin {

void InitTree(MatchTree& tree) {
    constexpr int FIRST_ROOT = match_tree::FIRST_ROOT;
    for (int root = FIRST_ROOT; root < FIRST_ROOT + 256; ++root) tree.rson[root] = NIL_NODE;
    for (int node = 0; node < RING_SIZE; ++node) tree.dad[node] = NIL_NODE;
}

void InsertNode(MatchTree& tree, int r) { match_tree::InsertPosition<true>(tree, static_cast<std::size_t>(r)); }

void DeleteNode(MatchTree& tree, int p) { match_tree::RemoveNode(tree, p); }

}  // namespace quarrin
