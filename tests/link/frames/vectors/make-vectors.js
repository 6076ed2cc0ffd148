// Generates golden XBee API frames with the independent xbee-api package (0.6.0) in API
// modes 1 (plain) and 2 (escaped). Run once and commit the output; the tests do not need npm.
//
//   mkdir /tmp/gen && cd /tmp/gen
//   echo '{"private":true,"dependencies":{"xbee-api":"0.6.0"},
//          "overrides":{"buffer-reader":"0.1.0"}}' > package.json
//   npm install && NODE_PATH=/tmp/gen/node_modules node make-vectors.js > xbee-api-vectors.json
'use strict';

var xbee = require('xbee-api');
var C = xbee.constants;

function hex(b) { return Buffer.from(b).toString('hex'); }

// Plain JSON copy of a parsed frame: buffers become hex text.
function plain(obj) {
  var out = {};
  Object.keys(obj).forEach(function (k) {
    var v = obj[k];
    if (Buffer.isBuffer(v)) out[k] = hex(v);
    else if (v && typeof v === 'object' && !Array.isArray(v)) out[k] = plain(v);
    else out[k] = v;
  });
  return out;
}

var builds = [
  { type: 0x08, id: 0x01, command: 'NI', commandParameter: [] },
  { type: 0x08, id: 0x11, command: 'NI', commandParameter: [] },
  { type: 0x08, id: 0x7E, command: 'NI', commandParameter: Buffer.from('Hello') },
  { type: 0x08, id: 0x13, command: 'DH', commandParameter: [0x00, 0x13, 0xA2, 0x00] },
  { type: 0x09, id: 0x05, command: 'ID', commandParameter: [0, 0, 0, 0, 0, 0, 0x12, 0x34] },
  { type: 0x09, id: 0x01, command: 'NI', commandParameter: [] },
  { type: 0x17, id: 0x13, destination64: '0013a20040a1b2c3', destination16: 'fffe',
    remoteCommandOptions: 0x02, command: 'D0', commandParameter: [0x04] },
  { type: 0x17, id: 0x7D, destination64: '0013a2004011137e', destination16: 'fffe',
    remoteCommandOptions: 0x02, command: 'NI', commandParameter: [] },
  { type: 0x10, id: 0x7D, destination64: '0013a20040a1b2c3', destination16: 'fffe',
    broadcastRadius: 0, options: 0, data: Buffer.from('TxData') },
  { type: 0x10, id: 0x02, destination64: '000000000000ffff', destination16: 'fffe',
    broadcastRadius: 3, options: 1, data: [0x7E, 0x7D, 0x11, 0x13] },
  { type: 0x11, id: 0x01, destination64: '0013a20040a1b2c3', destination16: 'fffe',
    sourceEndpoint: 0xE8, destinationEndpoint: 0xE8, clusterId: '0011', profileId: 'c105',
    broadcastRadius: 0, options: 0, data: Buffer.from('abc') },
  { type: 0x11, id: 0x44, destination64: '0013a20040a1b2c3', destination16: 'fffe',
    sourceEndpoint: 0xE6, destinationEndpoint: 0xE8, clusterId: '0013', profileId: 'c105',
    broadcastRadius: 0, options: 0, data: [] },
  // The library writes the hops in the given order; ours takes them last first.
  { type: 0x21, id: 0x00, destination64: '0013a20040401122', destination16: '3344',
    addresses: [0xEEFF, 0xCCDD, 0xAABB] },
];

var receivedFrameData = [
  '88014e490041424300',
  '8852565200' + '21a7',
  '887d444800' + '0013a200',
  '8811565201',
  '8801434800',
  // ND answer: 16-bit, 64-bit, "NODE1", parent, type, status, profile, manufacturer
  '88014e4400' + '7d84' + '0013a20040a1b2c3' + '4e4f44453100' + 'fffe' + '01' + '00' + 'c105' + '101e',
  '8a06',
  '8a00',
  '8b137d84000002',
  '8b01fffe002100',
  '90' + '0013a20040a1b2c3' + '7e11' + '01' + '48656c6c6f',
  '90' + '0013a20040a1b2c3' + '1234' + '02',
  '91' + '0013a20040a1b2c3' + '7e11' + 'e8' + 'e8' + '0011' + 'c105' + '01' + '7e7d1113',
  '91' + '0013a20040a1b2c3' + 'fffe' + 'e6' + 'e8' + '0013' + 'c105' + '02',
  '92' + '0013a20040522baa' + '7d84' + '01' + '01' + '0008' + '00' + '025a',
  '92' + '0013a20040522baa' + '7d84' + '01' + '01' + '0000' + '81' + '0200' + '0ce4',
  '92' + '0013a20040522baa' + '7d84' + '01' + '01' + '1c3f' + '8f' + '1403' + '0001' + '0002' + '0003' + '0004' + '0c11',
  '95' + '0013a20040522baa' + '7d84' + '02' + '7d84' + '0013a20040522baa' + '203d00' + 'fffe' + '01' + '01' + 'c105' + '101e',
  '95' + '0013a20040522baa' + '7d84' + '02' + '7d84' + '0013a20040522baa' + '00' + 'fffe' + '02' + '03' + 'c105' + '101e' + '00030000',
  '97' + '27' + '0013a20040522baa' + '7d84' + '5348' + '00' + '0013a200',
  '97' + '01' + '0013a2004011137e' + 'fffe' + '4e49' + '04',
  'a1' + '0013a20040401122' + '3344' + '01' + '03' + 'eeff' + 'ccdd' + 'aabb',
  'a1' + '0013a20040401122' + '3344' + '01' + '00',
];

function frameOf(dataHex) {
  var data = Buffer.from(dataHex, 'hex');
  var sum = 0;
  for (var i = 0; i < data.length; i++) sum += data[i];
  var head = Buffer.from([0x7E, data.length >> 8, data.length & 0xFF]);
  return Buffer.concat([head, data, Buffer.from([0xFF - (sum % 256)])]);
}

var out = { generator: 'xbee-api 0.6.0', build: [], parse: [] };

[1, 2].forEach(function (mode) {
  var api = new xbee.XBeeAPI({ api_mode: mode, convert_adc: false });
  builds.forEach(function (entry) {
    var frame = JSON.parse(JSON.stringify(entry, function (k, v) {
      return (v && v.type === 'Buffer') ? v.data : v;
    }));
    var input = Object.assign({}, entry);
    var wire = api.buildFrame(input);
    frame.commandParameter = frame.commandParameter && hex(frame.commandParameter);
    frame.data = frame.data && hex(frame.data);
    out.build.push({ mode: mode, frame: frame, wire: hex(wire) });
  });
  receivedFrameData.forEach(function (dataHex) {
    var raw = frameOf(dataHex);
    var wire = mode === 2 ? api.escape(raw) : raw;
    var parsed = null;
    var errors = [];
    api.once('frame_object', function (f) { parsed = f; });
    api.once('error', function (e) { errors.push(String(e)); });
    api.parseRaw(wire);
    api.removeAllListeners('error');
    out.parse.push({ mode: mode, wire: hex(wire), frame: hex(raw),
                     fields: parsed && plain(parsed), errors: errors });
  });
});

process.stdout.write(JSON.stringify(out, null, 1) + '\n');
