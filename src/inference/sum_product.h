// Sum-product message passing over the factor graph of one tree.
//
// Notation: f a factor, v a variable, K states; e_c the emission row of child c stored in f;
// Tseq = seqMatrices[0] (parent state x child state), Tdiv = divMatrices[0] (parent state x pair
// index a*K + b, a the state of the smaller-id child), pi = initMatrices[0][0]; P the pair
// permutation (P[a*K + b] = b*K + a), Q the pair-marginal table (row r = the pairs holding r).
// u < f marks u as f's parent-side variable; every other neighbour is on the child side.
//
// Variable to factor: the product of the messages v got from its other factors (a fixed variable
// sends ones); the variable carries no evidence of its own.
// Factor to variable, with m the product of what f got from its other variables:
//   up, sequential:  raw[i] = sum_j Tseq[i][j] e_c[j] m[j]
//   up, division:    raw[i] = sum_j Tdiv[i][j] e_c1[j/K] M1[j/K] e_c2[P[j]/K] M2[P[j]/K]
//   down, initial:   raw = e_root * seed * pi (the seed is the pseudo message of ones)
//   down, sequential: raw[j] = sum_i m[i] e_v[j] Tseq[i][j]
//   down, division:  X[i][j] = Tdiv[i][j] e_c1[j/K] e_c2[P[j]/K], its columns rearranged by P when
//                    the target is the larger-id child so the target's state is always j/K;
//                    S[j] = sum_i X[i][j] B[i] A[j mod K] (B from the parent, A from the
//                    sibling); raw[r] = sum over k in Q[r] of S[k].
// Every message is stored as raw * (1/s), s = sum(raw). Its log value is ln s, and for an upward
// message also the sum of the log values of the messages it was made from, so values *
// exp(logValue) is the unnormalised upward message. Hence the log-likelihood identity:
//   ln L = ln(sum_s up(F2 -> 1)[s] down(F1 -> 1)[s]) + logValue(F1 down) + logValue(F2 up).
#pragma once

#include "graph/records.h"

namespace quillon {

// Variable v sends one message to factor f (down when v < f, up otherwise).
void sendMessageVToFHMT(factorGraph& graph, int f, int v);
// Factor f sends one message to variable v (up when v < f, down otherwise).
void sendMessageFToVHMT(factorGraph& graph, int f, int v, const transitionMatrices& t);
// Upward pass from upQueue (the leaves), then downward pass from downQueue ({1}); returns the
// graph holding every message sent. Pass an rvalue to reuse the caller's graph instead of a copy.
factorGraph sumProductAlgorithm(factorGraph graph, IntVector upQueue, IntVector downQueue,
                                const transitionMatrices& t);
// Natural log-likelihood of the tree after a full sum-product run, by the identity above with
// the first sentDown entry of factor 1 and the first sentUp entry of factor 2.
double treeLogLikelihood(const factorGraph& graph);

}  // namespace quillon
