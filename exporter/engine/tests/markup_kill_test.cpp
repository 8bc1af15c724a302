// A markup export killed at a random moment: the rows that were in the page before an append
// stay readable, and every picture or style sheet file that carries its real name is complete.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "ExportHTML.h"
#include "ExportXML.h"
#include "KillChild.h"
#include "MarkupPeers.h"
#include "TestSupport.h"

using namespace testsupport;
using namespace markuppeers;

namespace {

// A picture that takes some work to encode, so kills land while pictures are being written.
std::string BigPicture(const ScratchDir& dir) {
  const RunResult r = RunPeer(std::string(VX_SYSTEM_PYTHON) +
                              " -c \"import sys;from PIL import Image;"
                              "im=Image.effect_noise((300,200),60).convert('RGB');im.save(sys.argv[1],'PNG')\" " +
                              Quote(dir / "noise.png"));
  EXPECT_EQ(r.rc, 0) << r.out;
  return ReadFile(dir / "noise.png");
}

void FillSource(TMemDataSet& ds, const std::string& picture, int rows) {
  ds.FieldDefs.Add({"NAME", TFieldType::ftString, 20});
  ds.FieldDefs.Add({"PIC", TFieldType::ftBlob, 0});
  for (int i = 0; i < rows; ++i) ds.AppendRow({TVariant::String("row " + std::to_string(i)), TVariant::Bytes(picture)});
  ds.Open();
}

}  // namespace

TEST(MarkupKill, KilledAppendKeepsOldRowsAndWholePictures) {
  codepage::SetAnsiCodePage(1252);
  ScratchDir dir;
  const std::string picture = BigPicture(dir);
  std::mt19937 rng(20261213);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string page = dir / ("page" + std::to_string(round) + ".htm");
    {
      TMemDataSet first;
      FillSource(first, picture, 3);
      TMoxExport2HTML w;
      w.Dataset = &first;
      w.SetMappings({"NAME=NAME"});
      w.ExportToFile(page);
    }
    const std::string xml = dir / ("data" + std::to_string(round) + ".xml");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TMemDataSet more;
      FillSource(more, picture, 400);
      TMoxExport2HTML w;
      w.Dataset = &more;
      w.IncludeImages = true;
      w.TargetImageFormat = round % 2 ? TTargetImageFormat::tifGIF : TTargetImageFormat::tifJPEG;
      w.ExportMode = TExportMode::emAppend;
      w.ExportToFile(page);
      TMoxExport2XSL x;
      x.Dataset = &more;
      x.ExportToFile(xml);
      ::_exit(0);
    }
    std::uniform_int_distribution<int> delay(50, 1500);
    KillAfter(child, std::chrono::milliseconds(delay(rng)));

    // The three rows written before are the first rows a browser's parser reads.
    const RunResult rows = RunPeer(std::string(VX_SYSTEM_PYTHON) +
                                   " -c \"import sys,html5lib;d=html5lib.parse(open(sys.argv[1],'rb'),"
                                   "namespaceHTMLElements=False);"
                                   "r=[''.join(tr.itertext()).strip() for tr in d.iter('tr')];print(r[:4],len(r))\" " +
                                   Quote(page));
    EXPECT_EQ(rows.out.substr(0, 35), "['NAME', 'row 0', 'row 1', 'row 2']") << rows.out;
    // Every picture under its real name is whole; only clearly temporary names may be cut.
    const std::string folder = dir / ("page" + std::to_string(round) + "_files");
    const RunResult pics = RunPeer(std::string(VX_SYSTEM_PYTHON) +
                                   " -c \"import sys,os;from PIL import Image\n"
                                   "d=sys.argv[1];n=[f for f in (os.listdir(d) if os.path.isdir(d) else []) if '.vxtmp-' not in f]\n"
                                   "for f in n:\n im=Image.open(os.path.join(d,f));im.load();assert im.size==(300,200),f\n"
                                   "print(len(n))\" " + Quote(folder));
    EXPECT_EQ(pics.rc, 0) << pics.out;
    std::printf("pictures written before the kill: %s", pics.out.c_str());
    const std::string xsl = dir / ("data" + std::to_string(round) + ".xsl");
    if (std::filesystem::exists(xsl)) {
      EXPECT_EQ(RunPeer("xmllint --noout " + Quote(xsl)).rc, 0);
    }
  }
}
