// A PCL5 job for the page road's tests: the back end's job fixture with a temporary folder
// (KELTMP), a form of one ply in forms/, the page layer reset, and page records built from
// their fields.
#pragma once

#include "spi/output/pages/caption_band.h"
#include "spi/output/pages/page_record.h"
#include "spi/output/pcl/tests/pcl_job_fixture.h"

#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/definition/parse_hooks.h"
#include "api/forms/model/kel_form.h"

#include <initializer_list>

// The header values a page record is printed with.
struct PageSettings {
    std::string duplex = "panel";
    std::string orientation = "portrait";
    std::string paper_bin = "panel";
    std::string paper_size = "letter";
    std::string paper_source = "panel";
    std::string scale = "none";
    std::string two_sided;
    int keep = 0;
    std::string user = "tester";
    int background = 0;
};

inline SheafRecord page_record(std::initializer_list<std::string> fields)
{
    SheafRecord record;
    record.field[0] = "page";
    int i = 1;
    for (const std::string& field : fields)
        record.field[static_cast<std::size_t>(i++)] = field;
    record.count = i;
    return record;
}

class PageJob : public PclJob {
protected:
    PageJob()
        : temporary_("KELTMP", world_.dir().str("tmp").c_str())
    {
        std::filesystem::create_directories(tmp());
        forms_ = world_.dir().str("forms");
        world_.file(forms_ + "/page.frm", "formtype(\"Page\", \"\")\nply(\"Page#1\", , 0.5, 10, 0, \"\", \"\")\n");
        expression_reset();
        expression_services_reset();
        parse_hooks_reset();
    }
    ~PageJob() override
    {
        page_record_reset();
        parse_hooks_reset();
    }
    // Starts the job and resets the page layer as the driver does for each sheaf.
    void begin(std::string_view config = "")
    {
        start(config);
        page_record_reset();
        EXPECT_EQ(print_page_record(nullptr, {}, {}, {}, {}, {}, {}, {}, 0, {}, 0), 1);
    }
    std::string tmp() const { return world_.dir().str("tmp"); }
    // A data file written into the forms folder; its path.
    std::string data(std::string_view name, std::string_view text)
    {
        const std::string path = forms_ + "/" + std::string(name);
        world_.file(path, text);
        return path;
    }
    // Prints the record; the bytes the call wrote.
    std::string print(const SheafRecord& record, const PageSettings& s = {})
    {
        const std::size_t before = written().size();
        EXPECT_EQ(print_page_record(&record, s.duplex, s.orientation, s.paper_bin, s.paper_size, s.paper_source,
                      s.scale, s.two_sided, s.keep, s.user, s.background),
            0);
        return written().substr(before);
    }
    // A form page (type F) of form-language data through the fixture's form.
    SheafRecord form_page(const std::string& data_file, std::string_view flags = "", std::string type = "F")
    {
        return page_record({type, data_file, "O", "page.frm", "", std::string(flags), forms_, ""});
    }
    // The driver's after-page call: the next cell, the sheet put out when the grid is full.
    void after_page()
    {
        page_layout().lock_mask |= page_lock_nup_formfeed;
        next_cell_or_page();
        page_layout().lock_mask &= ~page_lock_nup_formfeed;
    }
    ScopedProcessEnv temporary_;
    std::string forms_;
};

inline int count_of(const std::string& bytes, std::string_view what)
{
    int n = 0;
    for (std::size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + what.size()))
        ++n;
    return n;
}
