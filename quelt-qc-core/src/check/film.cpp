// The film and TV stage of the check engine, and the ADM-BWF-only row of distributors.
#include "check/engine.hpp"

namespace quelt::check::engine {

void apply_film_rules(Context& /*context*/, const spec::FilmRules& /*rules*/,
                      std::vector<CheckItem>& /*items*/) {}

void apply_adm_bwf_only(const Context& /*context*/, std::vector<CheckItem>& /*items*/) {}

}  // namespace quelt::check::engine
