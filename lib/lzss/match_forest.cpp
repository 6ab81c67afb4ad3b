/*
 * Resets the forest, which must precede any insertion, and wraps the inlined insertion and removal
 * as ordinary calls.
 */
#include "lzss/match_forest.h"

namespace quarrin {

void EmptyForest(MatchForest& forest) {
    constexpr int FIRST_ROOT = match_forest::FIRST_ROOT;
    for (int root = FIRST_ROOT; root < FIRST_ROOT + 256; ++root) forest.rightChild[root] = NIL_NODE;
    // NIL_NODE as parent marks a position outside every tree, so leftover recentKey hints fail
    // HoldsKey.
    for (int node = 0; node < RING_SIZE; ++node) forest.parent[node] = NIL_NODE;
}

void InsertIntoForest(MatchForest& forest, int r) { match_forest::InsertPosition<true>(forest, static_cast<std::size_t>(r)); }

void DeleteFromForest(MatchForest& forest, int p) { match_forest::RemoveNode(forest, p); }

}  // namespace quarrin
