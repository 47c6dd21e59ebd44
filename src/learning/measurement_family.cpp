#include "learning/measurement_family.h"

#include <stdexcept>

#include "learning/bernoulli_family.h"
#include "learning/discrete_family.h"
#include "learning/gamma_family.h"
#include "learning/gaussian_family.h"
#include "learning/lifetime_family.h"
#include "learning/lognormal_family.h"
#include "learning/negbin_family.h"
#include "learning/poisson_family.h"
#include "learning/vonmises_family.h"

namespace quillon {

namespace {

struct registration {
  const char* name;  // control$type
  std::unique_ptr<const measurementFamily> (*prepare)(int k, measurements m);
  const familyLayout& (*layout)();
};

const registration kFamilies[] = {
    {"gaussian", prepareGaussian, gaussianLayout},
    {"discrete", prepareDiscrete, discreteLayout},
    {"poisson", preparePoisson, poissonLayout},
    {"negbin", prepareNegbin, negbinLayout},
    {"bernoulli", prepareBernoulli, bernoulliLayout},
    {"lognormal", prepareLognormal, lognormalLayout},
    {"gamma", prepareGamma, gammaLayout},
    {"vonmises", prepareVonMises, vonmisesLayout},
    {"lifetime_gamma", prepareGammaLifetime, gammaLifetimeLayout},
    {"lifetime_weibull", prepareWeibullLifetime, weibullLifetimeLayout},
    {"lifetime_lognormal", prepareLognormalLifetime, lognormalLifetimeLayout},
    {"lifetime_exponential", prepareExponentialLifetime, exponentialLifetimeLayout},
};

const registration& registered(const std::string& name) {
  for (const registration& r : kFamilies) {
    if (name == r.name) return r;
  }
  throw std::invalid_argument("no measurement family \"" + name + "\"");
}

}  // namespace

const std::vector<std::string>& familyNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const registration& r : kFamilies) out.push_back(r.name);
    return out;
  }();
  return names;
}

const familyLayout& layoutOf(const std::string& name) {
  return registered(name).layout();
}

std::unique_ptr<const measurementFamily> prepareFamily(const std::string& name, int k,
                                                       measurements m) {
  return registered(name).prepare(k, std::move(m));
}

}  // namespace quillon
