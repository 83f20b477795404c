/*
 * Reads the statement fixture and prints its form types and plies for a person to look at; it has
 * no expectations, so a failed read shows only in the output.
 */
#include "api/forms/kel_form.h"
#include <gtest/gtest.h>
#include <cstdio>
TEST(Dbg, Tree) {
    KelForm* f=nullptr; KelFormOpen(&f);
    printf("read %u\n", KelFormRead(f, "", std::string(KELORA_FIXTURES) + "/render/statement.frm"));
    for (auto& ft : f->form_types) { printf("ft [%s] letter %c plies %d\n", ft.name.c_str(), ft.type_letter?ft.type_letter:'0', ft.plies.size());
      for (auto& p : ft.plies) printf(" ply [%s] cond [%s] psc %zu bands %d\n", p.name.c_str(), p.condition.c_str(), p.page_start_commands.size(), p.bands.size()); }
    KelFormClose(f);
}
