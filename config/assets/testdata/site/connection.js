console.log("connection");
