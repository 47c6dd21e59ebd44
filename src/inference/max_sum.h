// Max-sum message passing in base-2 logarithms, and the decoding walk.
//
// Scores are log2 values and are never normalised; probabilities (emission likelihoods, transition
// entries, the root distribution) become scores only inside sendMessageFToVMSHMT, so a zero
// probability is -inf and wins no maximum unless every candidate is -inf. K is the numStates of
// the receiving variable; p is the parent state, i and j child states, c = i * K + j a pair index.
// Pair tables: P = pairPermutation (swaps the children of a pair), Q = pairMarginalIndex (one row
// of pair indices per child state). e_u = log2 of the factor's emission row u; Tseq, Tdiv, pi are
// log2 of seqMatrices[0], divMatrices[0] and row 0 of initMatrices[0].
//
// Variable v to factor f: the sum of the messages v received from its other factors (a factor
// that has sent nothing yet is skipped; all zeros when v is fixed), stored in f.receivedFromAbove
// when v < f, else f.receivedFromBelow.
//
// Factor f to variable v, psi = the sum of the messages f received from its other variables:
//   up, sequential (child u):  table[p][j] = (psi[j] + e_u[j]) + Tseq[p][j]
//   up, division (children a < b, received scores m_a, m_b):
//     table[p][i*K+j] = (((m_a[i] + e_a[i]) + Tdiv[p][i*K+j]) + e_b[j]) + m_b[j]
//   reduced per row: message[p] = max over the row, argMaxUp keyed by the (larger) child.
//   down, initial (v the root, s the seeded pseudo message): message = (s + pi) + e_v,
//     arg-max table K zeros.
//   down, sequential:          table[p][j] = (psi[p] + e_v[j]) + Tseq[p][j]
//   down, division (score `above` from the parent, `sibling` from the other child, and
//     X[p][c] = (e_a[c/K] + Tdiv[p][c]) + e_b[P[c]/K] with its columns permuted by P when v is
//     the larger child, so that i is always the state of v and j that of its sibling):
//     table[p][i*K+j] = (above[p] + X[p][i*K+j]) + sibling[j]
//   reduced per column (best parent state per column). Sequential: message[j] = column maximum,
//   argMaxDown[j] = its parent state. Division: for state i of v the best column among Q[i]
//   (first on ties, starting from -2147483648), message[i] = its maximum, argMaxDown[i] = its
//   parent state. Tables are keyed by v.
// A table with fewer than two rows (one hidden state) gives an empty message and arg-max table.
//
// Decoding: a leaf takes the best state of the message from the factor above it; walking up, each
// node takes the entry of its child's arg-max table at the child's state, until the root or a
// node decoded by an earlier leaf.
#pragma once

#include "graph/records.h"

namespace quillon {

void sendMessageVToFMSHMT(factorGraph& graph, int f, int v);
void sendMessageFToVMSHMT(factorGraph& graph, int f, int v, const transitionMatrices& t);
// Returns one row {node id, state counted from 1, strain id, parent's strain id} per node, in the
// order of the decoding walk. The caller's graph is not changed. Throws std::invalid_argument when
// an arg-max table is empty (a model with one hidden state cannot be decoded).
IntMatrix maxSumAlgorithm(const factorGraph& graph, IntVector upQueue, IntVector downQueue,
                          const transitionMatrices& t, int nodeCount);

}  // namespace quillon
