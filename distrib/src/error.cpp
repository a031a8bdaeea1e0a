/*
 * Turns an Error into a message for the player. Each ErrorKind has its own French text. Most texts
 * carry the error's text field; an I/O failure carries its error code's message instead.
 */
#include "distrib/error.hpp"

#include <fmt/format.h>

namespace distrib {

// The system's message for the code, as std::error_code::message gives it.
std::string io_text(std::error_code error) { return error.message(); }

std::string Error::display() const {
    // A new ErrorKind needs its own case here; without one it falls through to the numbered text
    // below.
    switch (kind) {
        case ErrorKind::IoFailure:
            // Only IoFailure reads the io field; BadSignature and BadKey read no field, and the
            // other kinds read text.
            return fmt::format("io: {}", io_text(io));
        case ErrorKind::JsonFailure:
            return fmt::format("json: {}", text);
        case ErrorKind::BadSignature:
            return "signature invalide";
        case ErrorKind::BadKey:
            return "clé ed25519 invalide";
        case ErrorKind::BadVersion:
            return fmt::format("version invalide : {}", text);
        case ErrorKind::RefusedPath:
            return fmt::format("chemin refusé : {}", text);
        case ErrorKind::BadHash:
            return fmt::format("empreinte invalide : {}", text);
        case ErrorKind::DuplicatePath:
            return fmt::format("chemin en double : {}", text);
        case ErrorKind::FileAndDir:
            return fmt::format("chemin à la fois fichier et dossier : {}", text);
        case ErrorKind::ContentMismatch:
            return fmt::format("contenu différent du manifeste : {}", text);
        case ErrorKind::UnexpectedManifest:
            return fmt::format("manifeste inattendu : {}", text);
        case ErrorKind::RefusedSymlink:
            return fmt::format("lien symbolique refusé : {}", text);
        case ErrorKind::ExistsDifferent:
            return fmt::format("{} existe déjà avec un autre contenu", text);
        case ErrorKind::BadServer:
            return fmt::format("serveur invalide : {}", text);
        case ErrorKind::NoSourceFiles:
            return fmt::format("aucun fichier sous {} dans le manifeste source", text);
        case ErrorKind::MissingFromManifest:
            return fmt::format("{} manque au manifeste", text);
    }
    // Reached for a kind the switch does not list; it shows the kind's underlying number, as in
    // "erreur 42".
    return fmt::format("erreur {}", static_cast<int>(kind));
}

}  // namespace distrib
