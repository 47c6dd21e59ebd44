// Interface of the emission density of one hidden state.
#pragma once

#include <list>

#include "emission/param_container.h"

namespace quillon {

class EmissionFunction {
 public:
  explicit EmissionFunction(ParamContainerEmissions* parameter) : parameter(parameter) {}
  virtual ~EmissionFunction() = default;
  EmissionFunction(const EmissionFunction&) = delete;
  EmissionFunction& operator=(const EmissionFunction&) = delete;

  // Density of observation x (indexed by column); flag != 0 returns 1.0.
  virtual double calcEmissionProbability(double* x, int flag, int unused) = 0;
  virtual void updateAuxiliariesCoupled(double*** data, double** gamma, double* weight, int* lens,
                                        int s, int col, int col2, int** mask) = 0;
  virtual void updateAuxiliaries(double*** data, double** gamma, double* weight, int* lens, int s,
                                 int col, int** mask) = 0;
  virtual void update(double*** data, double* weight, int** mask, int seq) = 0;
  virtual ParamContainerEmissions* getParameter() { return parameter; }
  virtual void updateCoupledRevop(double*** data, double* weight, int state, int* revFlag,
                                  int* revMap, double** gamma2, int** mask, int seq) = 0;
  virtual void updateAuxiliariesCoupledRevop(double*** data, double** gamma, double* weight,
                                             int* lens, int s, int col, int col2, int* revFlag,
                                             int* revMap, int** mask) = 0;
  virtual void computeShared(EmissionFunction** /*all*/, int /*count*/) {}
  virtual void resetShared() {}

  std::list<EmissionFunction*> getEmissionFunctionList() const { return emissionFunctionList; }

 protected:
  ParamContainerEmissions* parameter;
  std::list<EmissionFunction*> emissionFunctionList;
};

// Uninitialised array of n density pointers, from new[] (release with delete[]).
EmissionFunction** allocateEmissionFunctionVector(int n);

}  // namespace quillon
