// Building and reading the "PortSetRequest" message.
#include "common/JexXmlItem.h"
#include "server/OstrelPortSetRequest.h"
#include "tests/server/LinkFrameTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(OstrelPortSetRequestTest, EntriesGoInAscendingPortOrderAndReadBack) {
    const OstrelPortSetRequest builder;
    // The pairs are given out of port order, with the highest port 99999 and the largest 16-bit
    // value 0xFFFF, so the loop below sees sorting and the edges together.
    const OstrelPortValues values = {{99999, 0xFFFF}, {7, 1}, {0, 0}, {120, 7}};
    JexXmlItem message = builder.Build(values);
    EXPECT_EQ(message.Item("Name").ToString(), "PortSetRequest");
    JexXmlItem& list = message.Item("PortSetList");
    ASSERT_EQ(list.GetCount(), 4);
    // The check is skipped for the first entry, so a first port of 0 passes even though `previous`
    // starts at 0.
    uint32_t previous = 0;
    for (int i = 0; i < list.GetCount(); ++i) {
        JexXmlItem& entry = list.GetItem(i);
        EXPECT_EQ(entry.GetTagName(), "Port");
        EXPECT_EQ(entry.GetItem(0).GetTagName(), "ID");
        EXPECT_EQ(entry.GetItem(1).GetTagName(), "Value");
        EXPECT_EQ(entry.GetItem(1).GetType(), JexXmlItem::TypeU4);
        if (i > 0) {
            // A strictly greater ID also means no port appears twice in the list.
            EXPECT_GT(entry.GetItem(0).GetU4Value(), previous);
        }
        previous = entry.GetItem(0).GetU4Value();
    }
    // Reading the built message must give back exactly the pairs that went in.
    EXPECT_EQ(OstrelPortSetRequest::Read(message), values);
    // The builder's template is left as it was.
    EXPECT_EQ(builder.Build({}).Item("PortSetList").GetCount(), 0);
}

TEST(OstrelPortSetRequestTest, ADecodedRequestWithTwoEntriesForOnePortKeepsTheLater) {
    JexXmlItem message = linktest::PortMessage({{5, 1}, {6, 2}});
    JexXmlItem& list = message.Item("PortSetList");
    // The entries are now {5,1} and {5,2}.
    list.GetItem(1).Item("ID").SetU4Value(5);
    // Index 2 becomes a copy of entry 0, and the next line turns it into {5,3}, so port 5 appears
    // three times with the values 1, 2 and 3.
    list.SetItem(2, list.GetItem(0));
    list.GetItem(2).Item("Value").SetU4Value(3);

    JexXmlItem decoded;
    // The message goes through encoding and decoding, so Read sees what a receiver would see.
    ASSERT_TRUE(linktest::Decode(linktest::Encode(message), decoded));
    EXPECT_EQ(OstrelPortSetRequest::Read(decoded), (OstrelPortValues{{5, 3}}));
}

TEST(OstrelPortSetRequestTest, AMessageWithoutAListOfEntriesReadsAsNone) {
    JexXmlItem none;
    none.SetTagName("Message");
    none.GetOrAddItem("Name").SetString("PortSetRequest");
    EXPECT_TRUE(OstrelPortSetRequest::Read(none).empty());
    // A PortSetList that holds a single U4 instead of a list still reads as no entries.
    none.GetOrAddItem("PortSetList").SetU4Value(3);
    EXPECT_TRUE(OstrelPortSetRequest::Read(none).empty());
}

TEST(OstrelPortSetRequestTest, TableValuesKeepOnlyThePortsOfTheTableAndTheirLow16Bits) {
    const OstrelPortSetRequest builder;
    // Ports -1 and 100000 are dropped, and 0x12345 at port 99999 keeps only its low 16 bits,
    // 0x2345.
    JexXmlItem built = builder.BuildTableValues(OstrelTablePortValues{{-1, 1}, {0, 2}, {99999, 0x12345}, {100000, 4}});
    EXPECT_EQ(OstrelPortSetRequest::Read(built), (OstrelPortValues{{0, 2}, {99999, 0x2345}}));

    // Port 0xFFFFFFFF is dropped like 100000, and 0x10007 reads back as 7.
    JexXmlItem received = builder.Build(OstrelPortValues{{0, 1}, {99999, 0x10007}, {100000, 3}, {0xFFFFFFFF, 4}});
    EXPECT_EQ(OstrelPortSetRequest::ReadTableValues(received), (OstrelTablePortValues{{0, 1}, {99999, 7}}));
}

TEST(OstrelPortSetRequestTest, OnlyAMessageNamedPortSetRequestWithAListOfEntriesIsOne) {
    const OstrelPortSetRequest builder;
    // An empty request still carries a PortSetList, so it counts.
    JexXmlItem request = builder.Build(OstrelPortValues{});
    EXPECT_TRUE(OstrelPortSetRequest::IsPortSetRequest(request));

    JexXmlItem otherName = request;
    otherName.Item("Name").SetString("BinarySetRequest");
    JexXmlItem noList;
    noList.SetTagName("Message");
    noList.GetOrAddItem("Name").SetString("PortSetRequest");
    JexXmlItem noName;
    noName.SetTagName("Message");
    // This message has a list of type L but no Name item.
    noName.GetOrAddItem("PortSetList").SetType(JexXmlItem::TypeL);
    for (JexXmlItem* message : {&otherName, &noList, &noName}) EXPECT_FALSE(OstrelPortSetRequest::IsPortSetRequest(*message));
}

} // namespace
