/*
 * Writes a short Python script beside the GeoJSON file, runs it with python3 on both files and
 * turns its exit status into a gtest result.
 */
#include "GeoJsonTwin.hpp"

#include <filesystem>

#include "TestSupport.hpp"

namespace qeltest
{
testing::AssertionResult is_geojson_twin(const std::string& csv, const std::string& geojson)
{
  // Row counts are compared first because zip stops at the shorter list. Column names lose their
  // whitespace before the lookup, so "a b" is sought as "ab". The 1e-6 tolerance grows with values
  // above 1 (4.5e-5 at 45), while 1e-5 stays absolute.
  const std::string script =
      "import csv,json,sys\n"
      "rows=list(csv.DictReader(open(sys.argv[1],newline='')))\n"
      "features=json.load(open(sys.argv[2]))['features']\n"
      "assert len(rows)==len(features),('rows',len(rows),'features',len(features))\n"
      "def same(a,b,tol):\n"
      "  return abs(a-b)<=tol*max(1.0,abs(a)) if tol<1e-5 else abs(a-b)<=tol\n"
      "for i,(r,f) in enumerate(zip(rows,features)):\n"
      "  p=f['properties']; lon,lat=f['geometry']['coordinates']\n"
      "  assert f['geometry']['type']=='Point',i\n"
      "  assert same(float(r['latitude']),lat,1e-6) and same(float(r['longitude']),lon,1e-5),(i,r,lon,lat)\n"
      "  for k,v in r.items():\n"
      "    key=''.join(k.split())\n"
      "    assert key in p,(i,key,sorted(p))\n"
      "    tol=1e-5 if key=='longitude' else 1e-6\n"
      "    assert same(float(v),float(p[key]),tol),(i,key,v,p[key])\n";
  const std::string script_path = geojson + ".twin.py";
  write_file(script_path, script);
  const CommandResult result = run_command("python3 '" + script_path + "' '" + csv + "' '" + geojson + "'");
  std::filesystem::remove(script_path);
  if (result.exit_status == 0)
    return testing::AssertionSuccess();
  // A failed assert exits nonzero and prints its values to standard error.
  return testing::AssertionFailure() << geojson << " is no copy of " << csv << ": " << result.standard_error;
}
}  // namespace qeltest
