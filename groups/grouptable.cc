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

// The fourth field uses each number from 1 to 8 once and does not follow the order of the rows.
// The popd row has no handler function, so code that takes a row must test that pointer before
// calling it.
constexpr SGroupRow kRows[] = {
    {GROUP_FTP, "ftp", "[FTP]", 5, &MakeGroupHandler<CFtpGroup>},
    {GROUP_SMTP, "smtp", "[SMTP]", 3, &MakeGroupHandler<CSmtpGroup>},
    {GROUP_POPD, "popd", "[POPD]", 8, nullptr},
    {GROUP_HTTP, "http", "[HTTP]", 4, &MakeGroupHandler<CHttpGroup>},
    {GROUP_SYS, "sys", "[SYS]", 2, &MakeGroupHandler<CSysGroup>},
    {GROUP_PROMPT, "prompt", "[PROMPT]", 7, &MakeGroupHandler<CPromptGroup>},
    {GROUP_DUN, "dun", "[DUN]", 6, &MakeGroupHandler<CDunGroup>},
    {GROUP_WAIT, "wait", "[WAIT]", 1, &MakeGroupHandler<CWaitGroup>},
};

}  // namespace

// The rows have static storage, so the span stays valid for the whole run.
std::span<const SGroupRow> GroupTable() { return kRows; }
