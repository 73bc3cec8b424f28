/*
 * Builds small PDF object graphs in memory and checks which images the walk over a page's
 * resources reports and whether they pass the pixel limit. Built owns the MuPDF context, the
 * document and each object it makes; page_with joins resources and a parent into a page node. The
 * tests then count the callbacks of page_images or ask shows_image and images_fit about that page.
 * Objects that point at each other need an indirect reference first, so loops are closed
 * afterwards by editing the resolved dictionary.
 */
#include "src/services/pdf/page_images.h"

#include <gtest/gtest.h>

#include <vector>

namespace vellumary {
namespace {

// A document built object by object in memory, for page structures no program writes.
class Built {
public:
    // Members are initialised in declaration order, so context_ has to stay declared before
    // document_, which is created from it.
    Built() : document_(pdf_create_document(context_.get())) {}
    ~Built() {
        // The held references go first, then the document; context_ is destroyed after this body,
        // so it is still valid for both steps.
        for (pdf_obj* object : held_) pdf_drop_obj(ctx(), object);
        pdf_drop_document(ctx(), document_);
    }
    // A copy would hold the same raw pointers and drop them a second time.
    Built(const Built&) = delete;
    Built& operator=(const Built&) = delete;

    [[nodiscard]] fz_context* ctx() const { return context_.get(); }

    // A direct dictionary, dropped with the document.
    pdf_obj* dict() { return hold(pdf_new_dict(ctx(), document_, 4)); }
    pdf_obj* integer(int64_t value) { return hold(pdf_new_int(ctx(), value)); }
    // An indirect object holding `object`; gives its reference.
    pdf_obj* indirect(pdf_obj* object) { return hold(pdf_add_object(ctx(), document_, object)); }
    // Adds a stream object with this dictionary and uncompressed data, and gives its reference.
    // The document keeps what it needs of the buffer, so the local reference is dropped at once.
    pdf_obj* stream(pdf_obj* dictionary, std::string_view data = {}) {
        fz_buffer* buffer = fz_new_buffer_from_copied_data(ctx(), reinterpret_cast<const unsigned char*>(data.data()),
                                                           data.size());
        pdf_obj* reference = pdf_add_stream(ctx(), document_, buffer, dictionary, 0);
        fz_drop_buffer(ctx(), buffer);
        return hold(reference);
    }
    // The stream is left empty, because the tests judge an image by the Width and Height in its
    // dictionary and not by its pixels.
    pdf_obj* image(int64_t width, int64_t height) {
        pdf_obj* info = dict();
        pdf_dict_put(ctx(), info, PDF_NAME(Subtype), PDF_NAME(Image));
        pdf_dict_put_int(ctx(), info, PDF_NAME(Width), width);
        pdf_dict_put_int(ctx(), info, PDF_NAME(Height), height);
        return stream(info);
    }
    // Resources naming each XObject as "X0", "X1", …
    pdf_obj* resources(const std::vector<pdf_obj*>& xobjects) {
        pdf_obj* names = dict();
        for (std::size_t i = 0; i < xobjects.size(); ++i) {
            // Names come from the position, so one object passed twice appears under two names.
            pdf_dict_puts(ctx(), names, ("X" + std::to_string(i)).c_str(), xobjects[i]);
        }
        pdf_obj* resources = dict();
        pdf_dict_put(ctx(), resources, PDF_NAME(XObject), names);
        return resources;
    }
    // Counts how often the walk calls back for this page; what each report says is not looked at.
    int reports(pdf_obj* page) {
        int count = 0;
        pdf_text::page_images(ctx(), page, [&count](const pdf_text::ImageReport&) { ++count; });
        return count;
    }

private:
    // Takes over the one reference the caller received. Dictionaries keep references of their own,
    // so the returned pointer stays usable until Built is destroyed.
    pdf_obj* hold(pdf_obj* object) {
        held_.push_back(object);
        return object;
    }
    mupdf::Context context_;
    pdf_document* document_;
    std::vector<pdf_obj*> held_;
};

// A page node with the given resources (direct or a reference) and parent.
pdf_obj* page_with(Built& b, pdf_obj* resources, pdf_obj* parent = nullptr) {
    pdf_obj* page = b.dict();
    // A null argument leaves the key out altogether, which is how a page without resources or
    // parent is made.
    if (resources != nullptr) pdf_dict_put(b.ctx(), page, PDF_NAME(Resources), resources);
    if (parent != nullptr) pdf_dict_put(b.ctx(), page, PDF_NAME(Parent), parent);
    return b.indirect(page);
}

TEST(PdfPageImages, APageWithoutContentOrResourcesShowsNothing) {
    Built b;
    EXPECT_EQ(b.reports(page_with(b, nullptr)), 0);
}

TEST(PdfPageImages, AnImageNamedTwiceIsReportedOnce) {
    Built b;
    pdf_obj* image = b.image(10, 10);
    pdf_obj* parent = b.dict();
    pdf_dict_put(b.ctx(), parent, PDF_NAME(Resources), b.indirect(b.resources({image})));
    // The image can now be reached three ways, as X0 and X1 of the page and as X0 of its parent,
    // yet one report is expected.
    pdf_obj* page = page_with(b, b.resources({image, image}), b.indirect(parent));
    EXPECT_EQ(b.reports(page), 1);
}

TEST(PdfPageImages, ALoopingParentChainHidesEveryResource) {
    Built b;
    // The upper node needs a reference before the lower one can name it as Parent, so it starts
    // out empty.
    pdf_obj* upper = b.indirect(b.dict());
    pdf_obj* lower = b.dict();
    pdf_dict_put(b.ctx(), lower, PDF_NAME(Parent), upper);
    pdf_obj* lower_reference = b.indirect(lower);
    // This closes the loop: lower points to upper, and upper now points back to lower.
    pdf_dict_put(b.ctx(), pdf_resolve_indirect(b.ctx(), upper), PDF_NAME(Parent), lower_reference);
    pdf_obj* page = page_with(b, b.resources({b.image(10, 10)}), lower_reference);
    EXPECT_EQ(b.reports(page), 0);
    // Once the chain ends, the page's own resources show their image.
    pdf_dict_del(b.ctx(), pdf_resolve_indirect(b.ctx(), upper), PDF_NAME(Parent));
    EXPECT_EQ(b.reports(page), 1);
}

TEST(PdfPageImages, ResourcesWrittenIntoAnAncestorAreNotTaken) {
    Built b;
    pdf_obj* parent = b.dict();
    pdf_dict_put(b.ctx(), parent, PDF_NAME(Resources), b.resources({b.image(10, 10)}));
    // The parent's Resources are a direct dictionary here, unlike the indirect ones in the
    // duplicate test above.
    EXPECT_EQ(b.reports(page_with(b, nullptr, b.indirect(parent))), 0);
}

TEST(PdfPageImages, ADirectXObjectIsIgnoredAndAFormNamingItselfIsEnteredOnce) {
    Built b;
    pdf_obj* direct = b.dict();
    pdf_dict_put(b.ctx(), direct, PDF_NAME(Subtype), PDF_NAME(Image));
    // This dictionary has the Subtype of an image but was never added as an indirect object, so
    // nothing is reported.
    EXPECT_EQ(b.reports(page_with(b, b.resources({direct}))), 0);

    pdf_obj* info = b.dict();
    pdf_dict_put(b.ctx(), info, PDF_NAME(Subtype), PDF_NAME(Form));
    pdf_obj* form = b.stream(info, "/X0 Do BI");
    // A form can list itself only after it has a reference, so its Resources are added to the
    // stream's dictionary afterwards.
    pdf_dict_put(b.ctx(), pdf_resolve_indirect(b.ctx(), form), PDF_NAME(Resources), b.resources({form}));
    // One bare report for the inline image in the form's content, however often it names itself.
    EXPECT_EQ(b.reports(page_with(b, b.resources({form}))), 1);
}

TEST(PdfPageImages, ThePixelLimitPassMeasuresImagesAndTheirMasks) {
    struct Case {
        const char* what;
        // A function rather than a finished object, because an image belongs to the document it
        // was made in and each case builds a new one.
        std::function<pdf_obj*(Built&)> image;
        bool fits;
    };
    // 8000 x 8000 is 64,000,000 pixels and fits, while one more row gives 64,008,000 and does not.
    // A width of 0 makes the product 0, whatever the height.
    const std::vector<Case> cases = {
        {"8000 x 8000", [](Built& b) { return b.image(8000, 8000); }, true},
        {"8000 x 8001", [](Built& b) { return b.image(8000, 8001); }, false},
        {"width 0", [](Built& b) { return b.image(0, 100'000'000); }, true},
        {"real width",
         [](Built& b) {
             pdf_obj* image = b.image(1, 10);
             // 2480 x 10 is only 24,800 pixels, far below the limit; the case fails because the
             // width is a real number and not an integer.
             pdf_dict_put_real(b.ctx(), pdf_resolve_indirect(b.ctx(), image), PDF_NAME(Width), 2480.0);
             return image;
         },
         false},
        {"width by reference",
         [](Built& b) {
             pdf_obj* image = b.image(1, 10);
             // The referenced width of 10 would make 100 pixels, but a width given by reference is
             // not accepted as a measure.
             pdf_dict_put(b.ctx(), pdf_resolve_indirect(b.ctx(), image), PDF_NAME(Width),
                          b.indirect(b.integer(10)));
             return image;
         },
         false},
        {"large soft mask",
         [](Built& b) {
             pdf_obj* image = b.image(10, 10);
             // The image itself has 100 pixels; its mask has 81,000,000 and alone takes the page
             // over the limit.
             pdf_dict_put(b.ctx(), pdf_resolve_indirect(b.ctx(), image), PDF_NAME(SMask), b.image(9000, 9000));
             return image;
         },
         false},
    };
    for (const Case& c : cases) {
        Built b;
        pdf_obj* page = page_with(b, b.resources({c.image(b)}));
        // An image that fails the limit still counts as shown, so the two questions are checked
        // separately.
        EXPECT_TRUE(pdf_text::shows_image(b.ctx(), page)) << c.what;
        EXPECT_EQ(pdf_text::images_fit(b.ctx(), page), c.fits) << c.what;
    }
}

}  // namespace
}  // namespace vellumary
