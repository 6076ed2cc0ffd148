// Generates golden escaped (API mode 2) frames of an over-the-air update with the
// independent xbee-api package (0.6.0): the remote AT commands (0x17) and the explicit
// addressing frames (0x11) that the router update of tst_remote_update sends. Run once
// and commit the output; the tests do not need npm.
//
//   mkdir /tmp/gen && cd /tmp/gen
//   echo '{"private":true,"dependencies":{"xbee-api":"0.6.0"},
//          "overrides":{"buffer-reader":"0.1.0"}}' > package.json
//   npm install && NODE_PATH=/tmp/gen/node_modules node make-ota-vectors.js > ota-vectors.json
'use strict';

var xbee = require('xbee-api');

function hex(b) { return Buffer.from(b).toString('hex'); }

var updater = '0013a20040000010'; // router 0x1111, the updater
var target = '0013a20040000020';  // router 0x2222 behind it

// The library writes `remoteCommandOptions || 0x02`, so a plain 0 (queued, not applied)
// would come out as 0x02: a Number object is truthy and is still written as 0.
function remoteAt(id, to, options, command, parameter) {
  return { type: 0x17, id: id, destination64: to, destination16: 'fffe',
           remoteCommandOptions: options === 0 ? new Number(0) : options, command: command,
           commandParameter: Buffer.from(parameter, 'hex') };
}

function explicit(id, to, cluster, profile, data) {
  return { type: 0x11, id: id, destination64: to, destination16: 'fffe',
           sourceEndpoint: 0xE8, destinationEndpoint: 0xE8, clusterId: cluster,
           profileId: profile, broadcastRadius: 0, options: 0, data: data };
}

function loopback(id, to, n) {
  return explicit(id, to, '0012', 'c105',
                  Buffer.concat([Buffer.from('Remote FW Update Test Message-'), Buffer.from([n])]));
}

function bootloader(id, payload) {
  return explicit(id, updater, '71fe', '0000', Buffer.from(payload, 'hex'));
}

// The image is the bytes 0..129 in three 64-byte XModem-like blocks.
function block(id, number, from, to) {
  var data = [];
  for (var i = from; i < to; i++) data.push(i & 0xFF);
  return bootloader(id, '01' + ('0' + number.toString(16)).slice(-2) + hex(data));
}

var frames = [
  remoteAt(0x0f, updater, 0x02, 'DH', ''),          // read, applied
  remoteAt(0x10, updater, 0x02, 'DL', ''),
  remoteAt(0x11, updater, 0x00, 'DH', '0013a200'),  // set, queued; frame id 0x11 escaped
  remoteAt(0x12, updater, 0x00, 'DL', '40000020'),
  remoteAt(0x13, updater, 0x02, 'AC', ''),          // frame id 0x13 escaped
  remoteAt(0x15, updater, 0x02, 'DH', '00000000'),  // restored
  remoteAt(0x16, updater, 0x02, 'DL', '0000fffe'),
  loopback(0x01, target, 1),
  loopback(0x11, updater, 7),
  bootloader(0x15, '0151'),                         // the query
  block(0x16, 1, 0, 64),                            // holds 0x11 and 0x13
  block(0x17, 2, 64, 128),                          // holds 0x7d and 0x7e
  block(0x18, 3, 128, 130),
  bootloader(0x19, '0104'),                         // EOT
];

var api = new xbee.XBeeAPI({ api_mode: 2 });
var out = { generator: 'xbee-api 0.6.0', mode: 2, build: [] };
frames.forEach(function (frame) {
  var wire = api.buildFrame(Object.assign({}, frame));
  var shown = Object.assign({}, frame);
  if (shown.commandParameter) shown.commandParameter = hex(shown.commandParameter);
  if (shown.data) shown.data = hex(shown.data);
  if (shown.remoteCommandOptions !== undefined) shown.remoteCommandOptions = Number(shown.remoteCommandOptions);
  out.build.push({ frame: shown, wire: hex(wire) });
});

process.stdout.write(JSON.stringify(out, null, 1) + '\n');
