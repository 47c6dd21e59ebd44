// The arguments shared by the training entry point and the posterior entry point (the same 18, in
// the same order), checked in full and converted into the training records.
#pragma once

#include <vector>

#include "learning/training_records.h"
#include "r_interface/model_arguments.h"

namespace quillon {

struct trainingArguments {
  modelSizes sizes;
  int t;      // number of trees
  char mode;  // 'c' for Gaussian emissions, any other letter for the emission table
  modelParameters model;
  IntMatrix pairTable;  // C x 2, 1-based states
  std::vector<nodeIndices> nodeIds;
  std::vector<parentIndices> parentIds;               // the root's parent is 0
  std::vector<observationSequence> continuous;        // T entries in Gaussian mode, else empty
  std::vector<observationSequenceDiscrete> discrete;  // T entries in discrete mode, else empty
};

// args holds the 18 arguments in call order. Every tree must have ids 1..n (n >= 1), the root
// first with id 1, and each parent listed before its child with a smaller id; trees that training
// skips (a node with three or more children, a root with other than one child) pass.
trainingArguments checkedTrainingArguments(const char* entry, const SEXP* args);

// Whether training scores the tree at all: the test the drivers apply to its parent ids.
bool isTrainableTree(const trainingArguments& a, int tree);

}  // namespace quillon
