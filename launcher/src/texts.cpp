// The bilingual text table. Rows are read by index, so their order is fixed: byte units (0-2),
// language row and progress word (3-5), main button (6-10), transfer and phase lines (11-21),
// repair, removal and start results (22-39), menu and dialogs (40-48), news title (49), error
// explanations (50-60), read-only launcher folder (61-62), account and sign-in (63-76), update
// check (77-83), another launcher at work (84, 85). "{}" is where lang::fill puts its value.
#include "launcher/lang.hpp"

namespace launcher {

// Holds the French entry first and the English one second. Each entry carries its rows, then the
// decimal mark and the thousands separator that status uses: a comma and a narrow no-break space
// in French, a point and a comma in English. Rows containing "{}" expect a value from lang::fill,
// so their placeholders must stay in step across both languages and with the callers. For example,
// explain fills row 56 with a disk error, and append_progress puts row 5 between two sizes.
const std::array<Texts, 2> TEXTS = {{
    // French
    Texts{
        {{
            "Ko",                                                                   // 0
            "Mo",                                                                   // 1
            "Go",                                                                   // 2
            "Langue",                                                               // 3
            "Français",                                                             // 4
            "sur",                                                                  // 5
            "Jouer",                                                                // 6
            "Installer",                                                            // 7
            "Réessayer",                                                            // 8
            "Mettre à jour Tessal",                                                 // 9
            "Version {}",                                                           // 10
            "en attente du réseau",                                                 // 11
            "connexion perdue, nouvel essai dans {} s",                             // 12
            "connexion perdue, nouvel essai…",                                      // 13
            "Recherche de mises à jour…",                                           // 14
            "Suppression des fichiers du jeu…",                                     // 15
            "Installation",                                                         // 16
            "Mise à jour",                                                          // 17
            "Vérification des fichiers",                                            // 18
            "Réparation",                                                           // 19
            "À jour",                                                               // 20
            "Lancement…",                                                           // 21
            "Tous les fichiers sont intacts",                                       // 22
            "1 fichier réparé",                                                     // 23
            "{} fichiers réparés",                                                  // 24
            "Tessal n'est pas installé",                                            // 25
            "Tessal n'est pas installé.",                                           // 26
            "Pour retirer aussi l'app, glisse Tessal dans la Corbeille.",           // 27
            "Tu peux jouer à la version {}.",                                       // 28
            "Nouvelle version d'Tessal",                                            // 29
            "Mets-la à jour pour continuer.",                                       // 30
            "Le jeu s'est arrêté au démarrage",                                     // 31
            "Code {}. Essaie Vérifier et réparer, dans le menu en haut à droite.",  // 32
            "Mise à jour impossible",                                               // 33
            "Installation impossible",                                              // 34
            "Réparation impossible",                                                // 35
            "Désinstallation impossible",                                           // 36
            "Lancement impossible",                                                 // 37
            "Le jeu est introuvable dans son dossier. Essaie Vérifier et réparer, dans le menu en haut à droite.",  // 38
            "Le jeu ne démarre pas : {}.",                                                                       // 39
            "Vérifier et réparer",                                                                               // 40
            "Réinstaller",                                                                                       // 41
            "Ouvrir le dossier du jeu",                                                                          // 42
            "Désinstaller",                                                                                      // 43
            "Réinstaller Tessal ?",                                                                              // 44
            "Les fichiers du jeu sont supprimés, puis téléchargés de nouveau en entier. Tes réglages restent.",  // 45
            "Désinstaller Tessal ?",                                                                             // 46
            "Les fichiers du jeu{} sont supprimés de cet ordinateur. Tes réglages restent.",                     // 47
            "Annuler",                                                                                           // 48
            "Nouveautés",                                                                                        // 49
            "Le serveur de mise à jour répond mal. Réessaie dans quelques minutes.",                             // 50
            "Pas de connexion au serveur de mise à jour. Vérifie ta connexion à Internet.",                      // 51
            "La mise à jour reçue n'est pas signée par Tessal : elle a été refusée.",                            // 52
            "La mise à jour reçue est illisible. Réessaie plus tard.",                                           // 53
            "Le disque est plein.",                                                                              // 54
            "Tessal n'a pas le droit d'écrire dans le dossier du jeu.",                                          // 55
            "Erreur du disque : {}.",                                                                            // 56
            "Le serveur a proposé une version plus ancienne que la tienne : elle a été refusée.",                // 57
            "Aucune version d'Tessal n'est publiée pour cet ordinateur.",                                        // 58
            "Le téléchargement a été coupé. Réessaie : il reprendra là où il s'est arrêté.",                     // 59
            "Cette version d'Tessal est trop ancienne pour la dernière version du jeu.",                         // 60
            "Tessal ne peut pas se mettre à jour ici",                                                           // 61
            "Le dossier {} est en lecture seule : le jeu est à jour, mais pas ce lanceur, et une prochaine version "
            "risque de ne plus démarrer. Déplace Tessal.exe dans un dossier où tu peux écrire, comme tes Documents ou "
            "%LOCALAPPDATA%\\Tessal, puis relance-le.",                                                      // 62
            "Se connecter",                                                                                  // 63
            "Se déconnecter",                                                                                // 64
            "Connexion en cours…",                                                                           // 65
            "Connecté : {}",                                                                                 // 66
            "Connexion dans le navigateur…",                                                                 // 67
            "Confirme la connexion dans la page qui vient de s'ouvrir.",                                     // 68
            "Connexion impossible",                                                                          // 69
            "Le navigateur n'a pas répondu en 10 minutes.",                                                  // 70
            "La connexion a été refusée dans le navigateur.",                                                // 71
            "Le service des comptes ne répond pas : {}.",                                                    // 72
            "Le trousseau a refusé la session : elle reste ouverte jusqu'à la fermeture du launcher.",       // 73
            "Déconnecté",                                                                                    // 74
            "Hors ligne : la session est effacée de cet ordinateur, {}/account/sessions la ferme partout.",  // 75
            "Ta session est fermée : reconnecte-toi depuis le menu des réglages.",                           // 76
            "Vérifier les mises à jour",                                                                     // 77
            "Vérification impossible",                                                                       // 78
            "Mettre à jour",                                                                                 // 79
            "Version {} disponible",                                                                         // 80
            "Tu as la version {}. Mets à jour pour jouer à la nouvelle, ou joue à celle-ci.",                // 81
            "Version {} · la dernière publiée",                                                              // 82
            "Jouer à la version {}",                                                                         // 83
            "Tessal modifie déjà le jeu dans une autre fenêtre. Réessaie quand elle a fini.",                // 84
            "Tessal modifie le jeu dans une autre fenêtre : attente de la fin.",                             // 85
        }},
        ",",
        "\u202F",  // narrow no-break space
    },
    // English
    Texts{
        {{
            "KB",                                                                                         // 0
            "MB",                                                                                         // 1
            "GB",                                                                                         // 2
            "Language",                                                                                   // 3
            "English",                                                                                    // 4
            "of",                                                                                         // 5
            "Play",                                                                                       // 6
            "Install",                                                                                    // 7
            "Retry",                                                                                      // 8
            "Update Tessal",                                                                              // 9
            "Version {}",                                                                                 // 10
            "waiting for the network",                                                                    // 11
            "connection lost, retrying in {} s",                                                          // 12
            "connection lost, retrying…",                                                                 // 13
            "Checking for updates…",                                                                      // 14
            "Removing the game files…",                                                                   // 15
            "Installing",                                                                                 // 16
            "Updating",                                                                                   // 17
            "Verifying files",                                                                            // 18
            "Repairing",                                                                                  // 19
            "Up to date",                                                                                 // 20
            "Launching…",                                                                                 // 21
            "Every file is intact",                                                                       // 22
            "1 file repaired",                                                                            // 23
            "{} files repaired",                                                                          // 24
            "Tessal is not installed",                                                                    // 25
            "Tessal is not installed.",                                                                   // 26
            "To remove the app too, drag Tessal to the Trash.",                                           // 27
            "You can still play version {}.",                                                             // 28
            "New version of Tessal",                                                                      // 29
            "Update it to keep playing.",                                                                 // 30
            "The game stopped while starting",                                                            // 31
            "Code {}. Try Verify and repair, in the menu at the top right.",                              // 32
            "Update failed",                                                                              // 33
            "Install failed",                                                                             // 34
            "Repair failed",                                                                              // 35
            "Uninstall failed",                                                                           // 36
            "Launch failed",                                                                              // 37
            "The game is missing from its folder. Try Verify and repair, in the menu at the top right.",  // 38
            "The game won't start: {}.",                                                                  // 39
            "Verify and repair",                                                                          // 40
            "Reinstall",                                                                                  // 41
            "Open the game folder",                                                                       // 42
            "Uninstall",                                                                                  // 43
            "Reinstall Tessal?",                                                                          // 44
            "The game files are deleted, then downloaded again in full. Your settings stay.",             // 45
            "Uninstall Tessal?",                                                                          // 46
            "The game files{} are deleted from this computer. Your settings stay.",                       // 47
            "Cancel",                                                                                     // 48
            "What's new",                                                                                 // 49
            "The update server is not answering properly. Try again in a few minutes.",                   // 50
            "No connection to the update server. Check your Internet connection.",                        // 51
            "The update received is not signed by Tessal, so it was refused.",                            // 52
            "The update received is unreadable. Try again later.",                                        // 53
            "The disk is full.",                                                                          // 54
            "Tessal is not allowed to write to the game folder.",                                         // 55
            "Disk error: {}.",                                                                            // 56
            "The server offered a version older than yours, so it was refused.",                          // 57
            "No version of Tessal is published for this computer.",                                       // 58
            "The download was cut off. Try again: it will pick up where it stopped.",                     // 59
            "This version of Tessal is too old for the latest version of the game.",                      // 60
            "Tessal can't update itself here",                                                            // 61
            "The folder {} is read-only: the game is up to date, but this launcher is not, and a future version may no "
            "longer start. Move Tessal.exe to a folder you can write to, such as your Documents or "
            "%LOCALAPPDATA%\\Tessal, then reopen it.",                                                       // 62
            "Sign in",                                                                                       // 63
            "Sign out",                                                                                      // 64
            "Signing in…",                                                                                   // 65
            "Signed in as {}",                                                                               // 66
            "Signing in in your browser…",                                                                   // 67
            "Confirm the sign-in in the page that just opened.",                                             // 68
            "Sign-in failed",                                                                                // 69
            "The browser did not answer within 10 minutes.",                                                 // 70
            "The sign-in was denied in the browser.",                                                        // 71
            "The account service does not answer: {}.",                                                      // 72
            "The keychain refused the session: it stays open until the launcher closes.",                    // 73
            "Signed out",                                                                                    // 74
            "Offline: the session is erased from this computer, {}/account/sessions closes it everywhere.",  // 75
            "Your session was closed: sign in again from the settings menu.",                                // 76
            "Check for updates",                                                                             // 77
            "Could not check for updates",                                                                   // 78
            "Update",                                                                                        // 79
            "Version {} is available",                                                                       // 80
            "You have version {}. Update to play the new one, or play this one.",                            // 81
            "Version {} · the latest release",                                                               // 82
            "Play version {}",                                                                               // 83
            "Tessal is already changing the game in another window. Try again once it is done.",             // 84
            "Tessal is changing the game in another window: waiting for it to finish.",                      // 85
        }},
        ".",
        ",",
    },
}};

}  // namespace launcher
