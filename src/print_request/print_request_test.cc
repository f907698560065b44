// Reading the dashboard's print request, and the installed printers among
// a business's approvals.

#include "src/print_request/print_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace print_request {
namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and this helper returns one;
// the text is printed when it does not parse.
base::json::Value json(std::string_view text) {
  auto parsed = base::json::parse_strict(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

// Sets every field to a value of its own, so two fields swapped by the reader would show, then
// reads the smallest valid object.
TEST(ReadPrintRequest, TakesTheObjectWithDefaultsLeftToTheCommand) {
  auto request = read_print_request(json(
      R"({"operation":"SEND","tenantId":"t1","destination":{"connectionType":"NETWORK","host":"10.0.0.5","port":9100},
          "payload":"G0A=","width":"58mm","jobId":"j","documentId":"d","documentKind":"RECEIPT",
          "attemptKind":"REPRINT","reason":"torn","copy":2})"));
  // ASSERT stops the test here, since the lines below dereference the result.
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->operation, "SEND");
  EXPECT_EQ(request->tenant_id, "t1");
  ASSERT_TRUE(request->destination);
  // Wrapped in the variant type, so the comparison covers the kind of destination as well as the
  // host and port.
  EXPECT_EQ(*request->destination,
            thermal::Destination(thermal::NetworkDestination{"10.0.0.5", 9100}));
  EXPECT_EQ(request->payload, "G0A=");
  EXPECT_EQ(request->width, "58mm");
  EXPECT_EQ(request->job_id, "j");
  EXPECT_EQ(request->document_id, "d");
  EXPECT_EQ(request->document_kind, "RECEIPT");
  EXPECT_EQ(request->attempt_kind, "REPRINT");
  EXPECT_EQ(request->reason, "torn");
  EXPECT_EQ(request->copy, 2);

  // The reader checks shape, not meaning: a lowercase operation and an empty tenant id are both
  // accepted at this stage.
  auto bare = read_print_request(json(R"({"operation":"status","tenantId":""})"));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->operation, "status");  // read as it stands, refused later
  // All nine optional fields must be empty rather than filled with defaults; otherwise the command
  // could not tell an omitted width from a "80mm" the page sent.
  EXPECT_FALSE(bare->destination || bare->payload || bare->width || bare->job_id ||
               bare->document_id || bare->document_kind || bare->attempt_kind || bare->reason ||
               bare->copy);
}

// The same request is written once with named nulls and once by position, and both must read
// alike.
TEST(ReadPrintRequest, NullIsAbsentAndTheElevenValueArrayReadsTheSame) {
  auto from_object = read_print_request(json(
      R"({"operation":"TEST","tenantId":"t","destination":{"connectionType":"SYSTEM","systemName":"q"},
          "payload":null,"width":null,"jobId":null,"documentId":null,"documentKind":null,
          "attemptKind":null,"reason":null,"copy":null})"));
  ASSERT_TRUE(from_object) << from_object.error();
  // Three values and eight nulls make the eleven; trailing nulls cannot be left out, as the
  // refusal cases below show.
  auto from_array = read_print_request(json(
      R"(["TEST","t",{"connectionType":"SYSTEM","systemName":"q"},null,null,null,null,null,null,null,null])"));
  ASSERT_TRUE(from_array) << from_array.error();
  // Pointers let one loop check both results without copying them.
  for (const auto* request : {&*from_object, &*from_array}) {
    EXPECT_EQ(request->operation, "TEST");
    EXPECT_EQ(request->destination, thermal::Destination(thermal::SystemDestination{"q"}));
    EXPECT_FALSE(request->payload || request->copy || request->reason);
  }
  // Fills slots on both sides of nulls: "j" is the sixth value, "KITCHEN" the eighth and 4 the
  // eleventh, so a null that failed to use up its slot would shift them.
  auto full = read_print_request(
      json(R"(["SEND","t",null,"G0A=","80mm","j","d","KITCHEN","FIRST_PRINT",null,4])"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->job_id, "j");
  EXPECT_EQ(full->document_kind, "KITCHEN");
  EXPECT_EQ(full->copy, 4);
}

// Compares whole messages, because the reader's text is part of its contract; rewording one in the
// reader means changing it here too.
TEST(ReadPrintRequest, RefusesWithTheReadersMessage) {
  struct Case {
    const char* request;
    const char* error;
  };
  // Null in a required field counts as missing, in either form. For copy, 256 is an integer out of
  // range and gets the range message, while -1, 1.0 and "1" are not non-negative integers and get
  // the other. An error inside the destination is prefixed with the outer field's name. Arrays of
  // 2 and 12 values are both refused, so the length must be exact.
  const std::vector<Case> cases = {
      {R"({"tenantId":"t"})", "missing field `operation`"},
      {R"({"operation":null,"tenantId":"t"})", "missing field `operation`"},
      {R"({"operation":"STATUS"})", "missing field `tenantId`"},
      {R"({"operation":5,"tenantId":"t"})", "field `operation`: expected a string"},
      {R"({"operation":"STATUS","tenantId":"t","printer":"x"})",
       "unknown field `printer`, expected one of `operation`, `tenantId`, `destination`, "
       "`payload`, `width`, `jobId`, `documentId`, `documentKind`, `attemptKind`, `reason`, "
       "`copy`"},
      {R"({"operation":"STATUS","tenantId":"t","copy":256})",
       "field `copy`: expected an integer 0 to 255"},
      {R"({"operation":"STATUS","tenantId":"t","copy":-1})",
       "field `copy`: expected a non-negative integer"},
      {R"({"operation":"STATUS","tenantId":"t","copy":1.0})",
       "field `copy`: expected a non-negative integer"},
      {R"({"operation":"STATUS","tenantId":"t","copy":"1"})",
       "field `copy`: expected a non-negative integer"},
      {R"({"operation":"STATUS","tenantId":"t","payload":7})", "field `payload`: expected a string"},
      {R"({"operation":"STATUS","tenantId":"t","destination":{"connectionType":"USB"}})",
       "field `destination`: field `connectionType`: expected \"NETWORK\" or \"SYSTEM\""},
      {R"({"operation":"STATUS","tenantId":"t","destination":{"connectionType":"SYSTEM"}})",
       "field `destination`: missing field `systemName`"},
      {R"(["STATUS","t"])", "expected an array of 11 values, got 2"},
      {R"(["STATUS","t",null,null,null,null,null,null,null,null,null,null])",
       "expected an array of 11 values, got 12"},
      {R"([null,"t",null,null,null,null,null,null,null,null,null])", "missing field `operation`"},
      {R"("STATUS")", "expected an object or an array of 11 values"},
      {"null", "expected an object or an array of 11 values"},
  };
  for (const Case& c : cases) {
    auto request = read_print_request(json(c.request));
    // EXPECT lets the remaining cases run after one fails, and the guard below keeps error() from
    // being called on a request that was accepted.
    EXPECT_FALSE(request) << c.request;
    if (!request) {
      EXPECT_EQ(request.error(), c.error) << c.request;
    }
  }
}

TEST(ApprovedSystemPrinters, AreTheInstalledQueuesInKeyOrder) {
  // Of the five keys, the network printer, the text that is not JSON and the system key without a
  // name are skipped; one unreadable key does not discard the rest.
  const std::vector<std::string> keys = {
      R"({"connectionType":"SYSTEM","systemName":"Kitchen"})",
      R"({"connectionType":"NETWORK","host":"10.0.0.5","port":9100})",
      "not json",
      R"({"connectionType":"SYSTEM"})",
      R"({"connectionType":"SYSTEM","systemName":"Bar \"2\""})",
  };
  // "Kitchen" stays ahead of "Bar", so the result follows the keys and is not sorted, and the
  // escaped quotes come back as plain ones.
  EXPECT_EQ(approved_system_printers(keys), (std::vector<std::string>{"Kitchen", "Bar \"2\""}));
  // No approvals give an empty list, not an error.
  EXPECT_TRUE(approved_system_printers({}).empty());
}

}  // namespace
}  // namespace print_request
