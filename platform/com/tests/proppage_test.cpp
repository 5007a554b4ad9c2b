// The helpers of property pages: the page list and the page information a caller frees.
#include <qor/com/com.h>
#include <qor/com/proppage.h>

#include <gtest/gtest.h>

namespace {
// Two ids that share no field, so a page list in the wrong order or with one id twice fails the
// comparisons below.
constexpr CLSID kA = QOR_GUID("{11111111-2222-3333-4444-555555555555}");
constexpr CLSID kB = QOR_GUID("{66666666-7777-8888-9999-AAAAAAAAAAAA}");
} // namespace

TEST(PropertyPages, PageListIsACopyTheCallerFrees) {
    const CLSID pages[] = {kA, kB};
    CAUUID list;
    ASSERT_EQ(S_OK, qor::com::MakePageList(pages, 2, &list));
    ASSERT_EQ(2u, list.cElems);
    ASSERT_NE(nullptr, list.pElems);
    // The caller frees the list with CoTaskMemFree, so it has to be a block of its own and not the
    // array on this stack.
    EXPECT_NE(pages, list.pElems);
    EXPECT_EQ(kA, list.pElems[0]);
    EXPECT_EQ(kB, list.pElems[1]);
    CoTaskMemFree(list.pElems);

    // A count of 7 and a non-null pointer are planted first, so the checks pass only if the call
    // itself resets both fields.
    list = {7, reinterpret_cast<GUID*>(&list)};
    EXPECT_EQ(S_OK, qor::com::MakePageList(nullptr, 0, &list));
    EXPECT_EQ(0u, list.cElems);
    EXPECT_EQ(nullptr, list.pElems);
    list = {7, reinterpret_cast<GUID*>(&list)};
    EXPECT_EQ(E_POINTER, qor::com::MakePageList(nullptr, 2, &list));
    EXPECT_EQ(0u, list.cElems); // emptied: nothing for the caller to free
    EXPECT_EQ(nullptr, list.pElems);
    EXPECT_EQ(E_POINTER, qor::com::MakePageList(pages, 2, nullptr));
}

TEST(PropertyPages, PageInfoHoldsTheTitleAsUtf16AndTheSize) {
    PROPPAGEINFO info;
    // The title goes in as UTF-8: 9 bytes, with two bytes for each accented letter, become 7
    // UTF-16 units.
    ASSERT_EQ(S_OK, qor::com::MakePageInfo("G\xC3\xA9n\xC3\xA9ral", 363, 192, &info));
    ASSERT_NE(nullptr, info.pszTitle);
    EXPECT_EQ(std::u16string(u"G\u00e9n\u00e9ral"), std::u16string(info.pszTitle));
    EXPECT_EQ(363, info.cx);
    EXPECT_EQ(192, info.cy);
    CoTaskMemFree(info.pszTitle);
    EXPECT_EQ(E_POINTER, qor::com::MakePageInfo("General", 1, 1, nullptr));
}
