// Prints the version-4 signed URL that the storage service's own node client makes for the
// given key, bucket, object and lifetime, with its clock frozen at the given instant.
const args = JSON.parse(process.argv[2]);
const RealDate = Date;
global.Date = class extends RealDate {
  constructor(...a) {
    if (a.length === 0) super(args.now_ms);
    else super(...a);
  }
  static now() {
    return args.now_ms;
  }
};
const { Storage } = require('@google-cloud/storage');
const storage = new Storage({
  projectId: 'check',
  credentials: { client_email: args.client_email, private_key: args.private_key },
});
storage
  .bucket(args.bucket)
  .file(args.object)
  .getSignedUrl({ version: 'v4', action: 'read', expires: args.now_ms + args.lifetime_s * 1000 })
  .then(([url]) => process.stdout.write(url))
  .catch((e) => {
    console.error(e);
    process.exit(1);
  });
