/*
 * Error holds one failure kind in a variant, `value`. display visits it to build the French text
 * shown to the player, with one lambda for each kind. status gives the HTTP code when the error
 * holds an HttpStatus, and 0 otherwise. disk_errno wraps the current errno as a Disk error with no
 * path.
 */
#include "launcher/error.hpp"

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "launcher/files.hpp"

namespace launcher {

// Reads errno at the moment of the call, so it must come straight after the failing call, before
// anything else can change errno. The path is left empty.
Error Error::disk_errno() { return Disk{last_error(), {}}; }

std::uint16_t Error::status() const {
    const auto* h = get<HttpStatus>();
    return h ? h->status : 0;
}

std::string Error::display() const {
    return std::visit(
        base::Overloaded{
            [](const Transport& e) { return fmt::format("réseau : {}", e.text); },
            [](const HttpStatus& e) { return fmt::format("réseau : {} : HTTP {}", e.url, e.status); },
            [](const Distribution& e) { return e.error.display(); },
            [](const Disk& e) {
                // An empty path, as disk_errno leaves it, drops the path part. For example,
                // "disque : " is followed by the error text alone.
                return e.path.empty() ? fmt::format("disque : {}", distrib::io_text(e.error))
                                      : fmt::format("disque : {} : {}", e.path, distrib::io_text(e.error));
            },
            [](const Replayed& e) {
                return fmt::format("live.json rejoué : séquence {}, déjà acceptée {}", e.sequence, e.accepted);
            },
            [](const NoVersion& e) { return fmt::format("aucune version pour {}", distrib::path_name(e.platform)); },
            [](const Interrupted& e) { return fmt::format("téléchargement interrompu : {}", e.path); },
            [](const TooLarge& e) { return fmt::format("{} dépasse la taille annoncée par le manifeste", e.path); },
            [](const LauncherTooOld& e) {
                return fmt::format("launcher {} trop ancien, {} au moins demandé", LAUNCHER_VERSION, e.minimum);
            },
            [](const NotInstalled&) { return std::string("aucune version installée"); },
            [](const Busy&) { return std::string("un autre lanceur modifie déjà le dossier du jeu"); },
        },
        value);
}

}  // namespace launcher
