// `configure` with the real OBS auto-configuration.
#include "obs_client/obs_client.hpp"
#include "platforms/destination.hpp"

namespace platforms {

core::Task<core::Answer> configure_command(core::Context& context, core::ConfigureArgs args) {
  return configure_command(context, std::move(args), [&context](std::string password) {
    return obs_client::configure(context.STATE, std::move(password));
  });
}

}  // namespace platforms
