// Language choice, the saved setting, the template filler and the text table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <map>

#include "engine_fixture.hpp"
#include "launcher/lang.hpp"
#include "macos_services/testing/programs.hpp"
#include "scoped_env.hpp"
#include "tessal_test/child_start.hpp"

namespace launcher::testing {
namespace {

struct Row {
    std::size_t index;
    std::string_view french;
    std::string_view english;
};

// Every row as the player must read it, byte for byte.
constexpr Row ROWS[] = {
    {0, "Ko", "KB"},
    {1, "Mo", "MB"},
    {2, "Go", "GB"},
    {3, "Langue", "Language"},
    {4, "Français", "English"},
    {5, "sur", "of"},
    {6, "Jouer", "Play"},
    {7, "Installer", "Install"},
    {8, "Réessayer", "Retry"},
    {9, "Mettre à jour Tessal", "Update Tessal"},
    {10, "Version {}", "Version {}"},
    {11, "en attente du réseau", "waiting for the network"},
    {12, "connexion perdue, nouvel essai dans {} s", "connection lost, retrying in {} s"},
    {13, "connexion perdue, nouvel essai…", "connection lost, retrying…"},
    {14, "Recherche de mises à jour…", "Checking for updates…"},
    {15, "Suppression des fichiers du jeu…", "Removing the game files…"},
    {16, "Installation", "Installing"},
    {17, "Mise à jour", "Updating"},
    {18, "Vérification des fichiers", "Verifying files"},
    {19, "Réparation", "Repairing"},
    {20, "À jour", "Up to date"},
    {21, "Lancement…", "Launching…"},
    {22, "Tous les fichiers sont intacts", "Every file is intact"},
    {23, "1 fichier réparé", "1 file repaired"},
    {24, "{} fichiers réparés", "{} files repaired"},
    {25, "Tessal n'est pas installé", "Tessal is not installed"},
    {26, "Tessal n'est pas installé.", "Tessal is not installed."},
    {27, "Pour retirer aussi l'app, glisse Tessal dans la Corbeille.",
     "To remove the app too, drag Tessal to the Trash."},
    {28, "Tu peux jouer à la version {}.", "You can still play version {}."},
    {29, "Nouvelle version d'Tessal", "New version of Tessal"},
    {30, "Mets-la à jour pour continuer.", "Update it to keep playing."},
    {31, "Le jeu s'est arrêté au démarrage", "The game stopped while starting"},
    {32, "Code {}. Essaie Vérifier et réparer, dans le menu en haut à droite.",
     "Code {}. Try Verify and repair, in the menu at the top right."},
    {33, "Mise à jour impossible", "Update failed"},
    {34, "Installation impossible", "Install failed"},
    {35, "Réparation impossible", "Repair failed"},
    {36, "Désinstallation impossible", "Uninstall failed"},
    {37, "Lancement impossible", "Launch failed"},
    {38, "Le jeu est introuvable dans son dossier. Essaie Vérifier et réparer, dans le menu en haut à droite.",
     "The game is missing from its folder. Try Verify and repair, in the menu at the top right."},
    {39, "Le jeu ne démarre pas : {}.", "The game won't start: {}."},
    {40, "Vérifier et réparer", "Verify and repair"},
    {41, "Réinstaller", "Reinstall"},
    {42, "Ouvrir le dossier du jeu", "Open the game folder"},
    {43, "Désinstaller", "Uninstall"},
    {44, "Réinstaller Tessal ?", "Reinstall Tessal?"},
    {45, "Les fichiers du jeu sont supprimés, puis téléchargés de nouveau en entier. Tes réglages restent.",
     "The game files are deleted, then downloaded again in full. Your settings stay."},
    {46, "Désinstaller Tessal ?", "Uninstall Tessal?"},
    {47, "Les fichiers du jeu{} sont supprimés de cet ordinateur. Tes réglages restent.",
     "The game files{} are deleted from this computer. Your settings stay."},
    {48, "Annuler", "Cancel"},
    {49, "Nouveautés", "What's new"},
    {50, "Le serveur de mise à jour répond mal. Réessaie dans quelques minutes.",
     "The update server is not answering properly. Try again in a few minutes."},
    {51, "Pas de connexion au serveur de mise à jour. Vérifie ta connexion à Internet.",
     "No connection to the update server. Check your Internet connection."},
    {52, "La mise à jour reçue n'est pas signée par Tessal : elle a été refusée.",
     "The update received is not signed by Tessal, so it was refused."},
    {53, "La mise à jour reçue est illisible. Réessaie plus tard.",
     "The update received is unreadable. Try again later."},
    {54, "Le disque est plein.", "The disk is full."},
    {55, "Tessal n'a pas le droit d'écrire dans le dossier du jeu.",
     "Tessal is not allowed to write to the game folder."},
    {56, "Erreur du disque : {}.", "Disk error: {}."},
    {57, "Le serveur a proposé une version plus ancienne que la tienne : elle a été refusée.",
     "The server offered a version older than yours, so it was refused."},
    {58, "Aucune version d'Tessal n'est publiée pour cet ordinateur.",
     "No version of Tessal is published for this computer."},
    {59, "Le téléchargement a été coupé. Réessaie : il reprendra là où il s'est arrêté.",
     "The download was cut off. Try again: it will pick up where it stopped."},
    {60, "Cette version d'Tessal est trop ancienne pour la dernière version du jeu.",
     "This version of Tessal is too old for the latest version of the game."},
    {61, "Tessal ne peut pas se mettre à jour ici", "Tessal can't update itself here"},
    {62,
     "Le dossier {} est en lecture seule : le jeu est à jour, mais pas ce lanceur, et une prochaine version risque de "
     "ne plus démarrer. Déplace Tessal.exe dans un dossier où tu peux écrire, comme tes Documents ou "
     "%LOCALAPPDATA%\\Tessal, puis relance-le.",
     "The folder {} is read-only: the game is up to date, but this launcher is not, and a future version may no longer "
     "start. Move Tessal.exe to a folder you can write to, such as your Documents or %LOCALAPPDATA%\\Tessal, then "
     "reopen it."},
    {63, "Se connecter", "Sign in"},
    {64, "Se déconnecter", "Sign out"},
    {65, "Connexion en cours…", "Signing in…"},
    {66, "Connecté : {}", "Signed in as {}"},
    {67, "Connexion dans le navigateur…", "Signing in in your browser…"},
    {68, "Confirme la connexion dans la page qui vient de s'ouvrir.",
     "Confirm the sign-in in the page that just opened."},
    {69, "Connexion impossible", "Sign-in failed"},
    {70, "Le navigateur n'a pas répondu en 10 minutes.", "The browser did not answer within 10 minutes."},
    {71, "La connexion a été refusée dans le navigateur.", "The sign-in was denied in the browser."},
    {72, "Le service des comptes ne répond pas : {}.", "The account service does not answer: {}."},
    {73, "Le trousseau a refusé la session : elle reste ouverte jusqu'à la fermeture du launcher.",
     "The keychain refused the session: it stays open until the launcher closes."},
    {74, "Déconnecté", "Signed out"},
    {75, "Hors ligne : la session est effacée de cet ordinateur, {}/account/sessions la ferme partout.",
     "Offline: the session is erased from this computer, {}/account/sessions closes it everywhere."},
    {76, "Ta session est fermée : reconnecte-toi depuis le menu des réglages.",
     "Your session was closed: sign in again from the settings menu."},
    {77, "Vérifier les mises à jour", "Check for updates"},
    {78, "Vérification impossible", "Could not check for updates"},
    {79, "Mettre à jour", "Update"},
    {80, "Version {} disponible", "Version {} is available"},
    {81, "Tu as la version {}. Mets à jour pour jouer à la nouvelle, ou joue à celle-ci.",
     "You have version {}. Update to play the new one, or play this one."},
    {82, "Version {} · la dernière publiée", "Version {} · the latest release"},
    {83, "Jouer à la version {}", "Play version {}"},
    {84, "Tessal modifie déjà le jeu dans une autre fenêtre. Réessaie quand elle a fini.",
     "Tessal is already changing the game in another window. Try again once it is done."},
    {85, "Tessal modifie le jeu dans une autre fenêtre : attente de la fin.",
     "Tessal is changing the game in another window: waiting for it to finish."},
};

TEST(TextTable, EveryRowInBothLanguages) {
    ASSERT_EQ(std::size(ROWS), TEXT_COUNT);
    for (const Row& row : ROWS) {
        EXPECT_EQ(texts(Lang::French)[row.index], row.french) << "row " << row.index;
        EXPECT_EQ(texts(Lang::English)[row.index], row.english) << "row " << row.index;
    }
}

TEST(TextTable, NumberMarks) {
    EXPECT_EQ(texts(Lang::French).decimal_mark, ",");
    EXPECT_EQ(texts(Lang::French).thousands_separator, "\xE2\x80\xAF");  // U+202F
    EXPECT_EQ(texts(Lang::English).decimal_mark, ".");
    EXPECT_EQ(texts(Lang::English).thousands_separator, ",");
}

TEST(TextTable, SpecialCharactersAreTheExactOnes) {
    // U+2026, U+00B7 and plain spaces before French punctuation; a literal backslash.
    EXPECT_EQ(texts(Lang::French)[13], "connexion perdue, nouvel essai\xE2\x80\xA6");
    EXPECT_EQ(texts(Lang::English)[82], "Version {} \xC2\xB7 the latest release");
    EXPECT_EQ(texts(Lang::French)[44], "R\xC3\xA9installer Tessal ?");
    EXPECT_NE(texts(Lang::French)[62].find("%LOCALAPPDATA%\\Tessal,"), std::string_view::npos);
    EXPECT_NE(texts(Lang::French)[47].find("du jeu{} sont"), std::string_view::npos);
    for (Lang lang : {Lang::French, Lang::English})
        for (std::string_view text : texts(lang).texts) {
            EXPECT_EQ(text.find("\xC2\xA0"), std::string_view::npos) << text;
            EXPECT_EQ(text.find("\xE2\x80\xAF"), std::string_view::npos) << text;
        }
}

TEST(Lang, Codes) {
    EXPECT_EQ(lang::from_code("fr"), Lang::French);
    EXPECT_EQ(lang::from_code("en"), Lang::English);
    for (const char* other : {"FR", "En", "fr ", "fra", "", "f", "de"})
        EXPECT_EQ(lang::from_code(other), std::nullopt) << other;
    EXPECT_EQ(lang::code(Lang::French), "fr");
    EXPECT_EQ(lang::code(Lang::English), "en");
}

TEST(Lang, FromLocale) {
    struct Case {
        const char* locale;
        Lang lang;
    };
    const Case cases[] = {
        {"fr", Lang::French},
        {"fr_FR.UTF-8", Lang::French},
        {"FR-ca", Lang::French},
        {"french", Lang::French},
        {"  fr-CH\n", Lang::French},
        {"\xC2\xA0\xE3\x80\x80"
         "fr_FR\xE2\x80\xA8",
         Lang::French},  // Unicode white space: NBSP, U+3000, U+2028
        {"Fr", Lang::French},
        {"f", Lang::English},
        {"", Lang::English},
        {"   ", Lang::English},
        {"de_DE", Lang::English},
        {"en-FR", Lang::English},
        {"C.UTF-8", Lang::English},
        {"\xC3\xA9"
         "fr",
         Lang::English},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lang::from_locale(c.locale), c.lang) << c.locale;
}

TEST(Lang, FirstAppleLanguage) {
    struct Case {
        const char* output;
        std::optional<std::string> first;
    };
    const Case cases[] = {
        {"(\n    \"en-FR\",\n    \"fr-FR\"\n)\n", "en-FR"},
        {"(\n    fr,\n    en\n)\n", "fr"},
        {"(\n    \"\",\n    \"fr-CA\"\n)\n", "fr-CA"},  // an empty first item is skipped
        {"(\n  \"\" \"\" , \" \"de\" \" )", "\"de\""},  // one pass of quotes between two trims
        {"noise (en-GB)", "en-GB"},
        {"()", std::nullopt},
        {"(\n)\n", std::nullopt},
        {"", std::nullopt},
        {"en, fr", std::nullopt},                // no "("
        {"( , ) it", "it"},                      // the scan goes on after ")"
        {"(\xC2\xA0\"fr\"\xE3\x80\x80)", "fr"},  // Unicode white space around the item
    };
    for (const Case& c : cases)
        EXPECT_EQ(lang::first_apple_language(c.output), c.first) << c.output;
}

// The choice reads the defaults command first, then LC_ALL, LC_MESSAGES, LANG.
TEST(Lang, SystemChoiceOrder) {
    struct Case {
        const char* name;
        std::optional<std::string> defaults;
        std::map<std::string, std::string> env;
        Lang lang;
    };
    const Case cases[] = {
        {"defaults wins over LANG", "(\n    \"en-FR\"\n)", {{"LANG", "fr_FR.UTF-8"}}, Lang::English},
        {"defaults French", "(\n    \"fr-FR\"\n)", {{"LANG", "en_US.UTF-8"}}, Lang::French},
        {"defaults without a name", "(\n)", {{"LANG", "fr_FR.UTF-8"}}, Lang::French},
        {"no defaults command", std::nullopt, {{"LANG", "fr_FR.UTF-8"}}, Lang::French},
        {"empty LC_ALL skipped", std::nullopt, {{"LC_ALL", ""}, {"LANG", "fr_FR"}}, Lang::French},
        {"LC_ALL first",
         std::nullopt,
         {{"LC_ALL", "en_GB"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "fr_FR"}},
         Lang::English},
        {"LC_MESSAGES next", std::nullopt, {{"LC_MESSAGES", "fr_BE"}, {"LANG", "en_US"}}, Lang::French},
        {"invalid UTF-8 skipped", std::nullopt, {{"LC_ALL", "en\xFF"}, {"LANG", "fr"}}, Lang::French},
        {"nothing at all", std::nullopt, {}, Lang::English},
        {"only empty values", "", {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", ""}}, Lang::English},
    };
    for (const Case& c : cases) {
        auto env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end())
                return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(lang::from_system(c.defaults, env), c.lang) << c.name;
    }
}

class SystemLang : public TempFolderTest {
protected:
    void TearDown() override {
        macos_services::testing::replace_system_program("/usr/bin/defaults", std::nullopt);
        TempFolderTest::TearDown();
    }
    // The system's "defaults" is a program that prints `output`; a "defaults" first on PATH
    // that answers otherwise is never asked.
    void fake_defaults(const std::string& output) {
        std::ofstream(dir / "out") << output;
        std::ofstream(dir / "defaults") << "#!/bin/sh\n[ \"$*\" = \"read -g AppleLanguages\" ] || exit 3\n/bin/cat '"
                                        << (dir / "out").string() << "'\n";
        ::chmod((dir / "defaults").c_str(), 0755);
        macos_services::testing::replace_system_program("/usr/bin/defaults", (dir / "defaults").string());
        std::filesystem::create_directories(dir / "path");
        std::ofstream(dir / "path" / "defaults") << "#!/bin/sh\nprintf '(\\n    de\\n)\\n'\n";
        ::chmod((dir / "path" / "defaults").c_str(), 0755);
        env.set("PATH", (dir / "path").string());
    }

    ScopedEnv env;
};

TEST_F(SystemLang, WithoutTheDefaultsCommandTheEnvironmentDecides) {
    macos_services::testing::replace_system_program("/usr/bin/defaults", (dir / "missing").string());
    env.set("LC_ALL", "");
    env.set("LC_MESSAGES", std::nullopt);
    env.set("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(lang::apple_languages(), std::nullopt);
    EXPECT_EQ(lang::system(), Lang::French);
    env.set("LANG", std::nullopt);
    EXPECT_EQ(lang::system(), Lang::English);
}

TEST_F(SystemLang, TheDefaultsCommandComesFirst) {
    env.set("LC_ALL", std::nullopt);
    env.set("LC_MESSAGES", std::nullopt);
    env.set("LANG", "en_US.UTF-8");
    fake_defaults("(\n    \"fr-FR\",\n    en\n)\n");
    EXPECT_EQ(lang::system(), Lang::French);
    // Invalid bytes are replaced, not a reason to give up the output.
    fake_defaults("(\n    \"\xFF\xE0\x80\",\n    \"fr\xC3\"\n)\n");
    EXPECT_EQ(lang::apple_languages(), "(\n    \"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\n    \"fr\xEF\xBF\xBD\"\n)\n");
    EXPECT_EQ(lang::system(), Lang::English);  // the first name is three replacement characters
}

// `defaults` gets its standard descriptors alone (its output to the pipe read here), SIGPIPE at
// its default and no signal blocked, whatever this process has open without close-on-exec,
// ignores or blocks.
TEST_F(SystemLang, DefaultsStartsWithOnlyItsStandardDescriptorsAndDefaultSignals) {
    const auto report = dir / "report";
    macos_services::testing::replace_system_program(
        "/usr/bin/defaults", tessal::testing::reporting_script(dir / "defaults", report).string());
    {
        tessal::testing::InheritableStrays strays(dir / "stray");
        EXPECT_EQ(lang::apple_languages(), "");
    }
    EXPECT_TRUE(tessal::testing::started_afresh(report));
}

class SettingsFile : public TempFolderTest {};

TEST_F(SettingsFile, SaveWritesCompactlyInPlaceAndCreatesTheFolder) {
    auto file = dir / "a" / "b" / "launcher.json";
    ASSERT_TRUE(lang::save(file, Lang::English));
    EXPECT_EQ(slurp(file), R"({"lang":"en"})");
    EXPECT_EQ(lang::saved(file), Lang::English);
    ASSERT_TRUE(lang::save(file, Lang::French));
    EXPECT_EQ(slurp(file), R"({"lang":"fr"})");
    EXPECT_EQ(lang::saved(file), Lang::French);
    // Nothing but the file itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST_F(SettingsFile, SaveReportsAFolderThatCannotBeMade) {
    std::ofstream(dir / "plain") << "x";
    auto saved = lang::save(dir / "plain" / "launcher.json", Lang::French);
    ASSERT_FALSE(saved);
    EXPECT_EQ(slurp(dir / "plain"), "x");
}

TEST_F(SettingsFile, SavedReadsOnlyAValidRecord) {
    struct Case {
        const char* json;
        std::optional<Lang> lang;
    };
    const Case cases[] = {
        {R"({"lang":"fr"})", Lang::French},
        {R"({"lang":"en","theme":"dark","n":[1,{}]})", Lang::English},
        {R"( {"theme":1, "lang" : "fr"} )", Lang::French},
        {R"(["en"])", Lang::English},
        {R"({"lang":null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"lang":"de"})", std::nullopt},
        {R"({"lang":"FR"})", std::nullopt},
        {R"({"lang":"fr","lang":"fr"})", std::nullopt},
        {R"({"lang":"fr"} x)", std::nullopt},
        {R"({"lang":1})", std::nullopt},
        {"", std::nullopt},
        {"garbage", std::nullopt},
    };
    auto file = dir / "launcher.json";
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::trunc) << c.json;
        EXPECT_EQ(lang::saved(file), c.lang) << c.json;
    }
    EXPECT_EQ(lang::saved(dir / "missing.json"), std::nullopt);
    EXPECT_EQ(lang::saved(dir), std::nullopt);  // a folder cannot be read
}

// Something planted at the settings file is no saved language: a link is not followed, a FIFO
// neither blocks the read nor the save, and a file past the records' cap is not read at all
// (here a valid record padded with spaces, so that only the cap refuses it).
TEST_F(SettingsFile, PlantedFilesAreNoSavedLanguageAndNeverHang) {
    const auto file = dir / "launcher.json";
    std::ofstream(dir / "elsewhere.json") << R"({"lang":"en"})";
    std::filesystem::create_symlink(dir / "elsewhere.json", file);
    EXPECT_EQ(lang::saved(file), std::nullopt);
    EXPECT_FALSE(lang::save(file, Lang::French));
    EXPECT_EQ(slurp(dir / "elsewhere.json"), R"({"lang":"en"})");

    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // A regression would block in the open; a writer opened here (non-blocking, once a reader
    // waits) would not help, so the check runs on a thread with a generous bound.
    auto reading = std::async(std::launch::async, [&] { return lang::saved(file); });
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "reading a FIFO blocked";
        int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        reading.wait();
        ::close(writer);
    } else {
        EXPECT_EQ(reading.get(), std::nullopt);
    }
    auto saving = std::async(std::launch::async, [&] { return lang::save(file, Lang::French); });
    if (saving.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "saving into a FIFO blocked";
        int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        saving.wait();
        ::close(reader);
    } else {
        EXPECT_FALSE(saving.get());
    }

    std::filesystem::remove(file);
    std::ofstream(file) << R"({"lang":"en"})" << std::string(RECORD_LIMIT, ' ');
    EXPECT_EQ(lang::saved(file), std::nullopt);
    std::filesystem::resize_file(file, 100ull << 30);  // sparse: no disk is used
    EXPECT_EQ(lang::saved(file), std::nullopt);
}

TEST(Fill, ReplacesOnlyTheFirstPlaceholder) {
    EXPECT_EQ(lang::fill(texts(Lang::French)[12], std::uint64_t{5}), "connexion perdue, nouvel essai dans 5 s");
    EXPECT_EQ(lang::fill(texts(Lang::French)[6], "anything"), "Jouer");
    EXPECT_EQ(lang::fill("{} and {}", "a"), "a and {}");
    EXPECT_EQ(lang::fill("{}{}", std::string("{}")), "{}{}");  // the value is never read as a template
    EXPECT_EQ(lang::fill("x{}", "{:>10}%s"), "x{:>10}%s");
    EXPECT_EQ(lang::fill("{ } {", "v"), "{ } {");
    EXPECT_EQ(lang::fill("", "v"), "");
    EXPECT_EQ(lang::fill("{}", ""), "");
    EXPECT_EQ(lang::fill(texts(Lang::French)[47], " (1,2 Go)"),
              "Les fichiers du jeu (1,2 Go) sont supprim\xC3\xA9s de cet ordinateur. Tes r\xC3\xA9glages restent.");
}

TEST(Fill, DisplayTextsOfEveryValueKind) {
    EXPECT_EQ(lang::fill("n={}", std::uint64_t{18446744073709551615u}), "n=18446744073709551615");
    EXPECT_EQ(lang::fill("n={}", std::uint64_t{0}), "n=0");
    EXPECT_EQ(lang::fill(texts(Lang::English)[62], std::filesystem::path("/Applications/Tessal")),
              "The folder /Applications/Tessal is read-only: the game is up to date, but this launcher is not, and a "
              "future version may no longer start. Move Tessal.exe to a folder you can write to, such as your "
              "Documents or %LOCALAPPDATA%\\Tessal, then reopen it.");
    std::error_code io(ENOENT, std::generic_category());
    EXPECT_EQ(lang::fill(texts(Lang::English)[56], io), "Disk error: " + io.message() + ".");
}

}  // namespace
}  // namespace launcher::testing
