// The rows of the group table (engine/grouptable.h): one row and one include per group.
#include "engine/grouptable.h"

#include "engine/limits.h"
#include "groups/dun/dungroup.h"
#include "groups/ftp/ftpgroup.h"
#include "groups/http/httpgroup.h"
#include "groups/local/promptgroup.h"
#include "groups/local/sysgroup.h"
#include "groups/local/waitgroup.h"
#include "groups/mail/smtpgroup.h"

namespace {

// Pairs a command word, written without its group prefix, with the part of its argument that is
// secret. For password that is the whole argument, for quote only what follows a login verb.
constexpr SSecretCommand kFtpSecrets[] = {{"password", ESecretPart::argument},
                                          {"quote", ESecretPart::afterLoginVerb}};
constexpr SSecretCommand kDunSecrets[] = {{"password", ESecretPart::argument}};
// The third field narrows the entry to the setting named password, so values of other settings are
// not marked.
constexpr SSecretCommand kSmtpSecrets[] = {{"setting", ESecretPart::settingValue, "password"}};
constexpr SSecretCommand kPromptSecrets[] = {{"cl", ESecretPart::commandLineToken},
                                             {"default", ESecretPart::promptToken}};

// The listing commands list, ls and nlst2 are left out, although they use the data connection too.
constexpr const char* kFtpTransfers[] = {"get", "put", "append"};
constexpr const char* kHttpTransfers[] = {"get"};
constexpr const char* kSmtpTransfers[] = {"send"};

// Row order and destroyOrder are independent: the ranks run from 1 (wait) to 8 (popd) without
// repeats, so a new row needs a rank of its own. The popd row has a null factory, which code
// creating handlers must check before calling. Fields a row omits keep their defaults, and roles
// are flags joined with |, as dun does.
constexpr SGroupRow kRows[] = {
    {.id = GROUP_FTP, .word = "ftp", .tag = "[FTP]", .destroyOrder = 5,
     .factory = &MakeGroupHandler<CFtpGroup>, .method = "ftp", .argumentToServer = true,
     .secrets = kFtpSecrets, .transfers = kFtpTransfers},
    {.id = GROUP_SMTP, .word = "smtp", .tag = "[SMTP]", .destroyOrder = 3,
     .factory = &MakeGroupHandler<CSmtpGroup>, .method = "smtp", .argumentToServer = true,
     .secrets = kSmtpSecrets, .transfers = kSmtpTransfers},
    {.id = GROUP_POPD, .word = "popd", .tag = "[POPD]", .destroyOrder = 8, .factory = nullptr},
    {.id = GROUP_HTTP, .word = "http", .tag = "[HTTP]", .destroyOrder = 4,
     .factory = &MakeGroupHandler<CHttpGroup>, .method = "http", .argumentToServer = true,
     .transfers = kHttpTransfers},
    {.id = GROUP_SYS, .word = "sys", .tag = "[SYS]", .destroyOrder = 2,
     .factory = &MakeGroupHandler<CSysGroup>, .method = "sys", .roles = kRoleErrorLabel},
    {.id = GROUP_PROMPT, .word = "prompt", .tag = "[PROMPT]", .destroyOrder = 7,
     .factory = &MakeGroupHandler<CPromptGroup>, .secrets = kPromptSecrets,
     .roles = kRoleValues},
    {.id = GROUP_DUN, .word = "dun", .tag = "[DUN]", .destroyOrder = 6,
     .factory = &MakeGroupHandler<CDunGroup>, .method = "dun", .secrets = kDunSecrets,
     .roles = kRoleDialProgress | kRoleSettle},
    {.id = GROUP_WAIT, .word = "wait", .tag = "[WAIT]", .destroyOrder = 1,
     .factory = &MakeGroupHandler<CWaitGroup>},
};

}  // namespace

// The span views a constant array with static storage, so it stays valid for the whole run and
// nothing is copied.
std::span<const SGroupRow> GroupTable() { return kRows; }
